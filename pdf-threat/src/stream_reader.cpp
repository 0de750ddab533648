#include "stream_reader.hpp"

#include "qpdf_headers.hpp"

#include <array>
#include <exception>
#include <string_view>
#include <vector>

namespace pdf_threat {

namespace {

// End of the decoding pipeline: keeps bytes up to the cap and stops the decoders (by throwing out
// of write) the moment they produce more.
class CappedSink final : public Pipeline {
 public:
  explicit CappedSink(std::size_t cap) : Pipeline("capped sink", nullptr), cap_(cap) {}

  void write(unsigned char const* data, std::size_t len) override {
    if (len > cap_ - bytes_.size()) {
      overflowed_ = true;
      throw CapReached();
    }
    bytes_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

  bool overflowed() const { return overflowed_; }
  std::string take() { return std::move(bytes_); }

 private:
  struct CapReached : std::exception {
    const char* what() const noexcept override { return "decoded stream passes the cap"; }
  };
  std::size_t cap_;
  bool overflowed_ = false;
  std::string bytes_;
};

// Longer filter chains are refused: each filter costs the reader its own buffers.
constexpr std::size_t max_filters = 8;

constexpr std::array<std::string_view, 10> decodable_filters = {
    "/FlateDecode",    "/Fl",  "/LZWDecode",      "/LZW", "/ASCII85Decode",
    "/A85",            "/ASCIIHexDecode", "/AHx", "/RunLengthDecode", "/RL"};

std::vector<QPDFObjectHandle> as_list(QPDFObjectHandle entry) {
  if (entry.isArray()) return entry.getArrayAsVector();
  if (entry.isNull()) return {};
  return {entry};
}

bool filters_decodable(const std::vector<QPDFObjectHandle>& filters) {
  if (filters.size() > max_filters) return false;
  for (QPDFObjectHandle filter : filters) {
    if (!filter.isName()) return false;
    bool known = false;
    for (const std::string_view name : decodable_filters) known = known || filter.getName() == name;
    if (!known) return false;
  }
  return true;
}

long long number_or(QPDFObjectHandle dict, const char* key, long long fallback) {
  QPDFObjectHandle value = dict.getKey(key);
  return value.isInteger() ? value.getIntValue() : fallback;
}

// A predictor works row by row and allocates a row up front: a row wider than the cap could never
// yield a readable result and is refused before the reader allocates it.
bool predictor_rows_fit(QPDFObjectHandle parms_entry, std::size_t cap) {
  for (QPDFObjectHandle parms : as_list(parms_entry)) {
    if (!parms.isDictionary()) continue;
    if (number_or(parms, "/Predictor", 1) < 2) continue;
    const long long columns = number_or(parms, "/Columns", 1);
    const long long colors = number_or(parms, "/Colors", 1);
    const long long bits = number_or(parms, "/BitsPerComponent", 8);
    if (columns < 0 || colors < 0 || bits < 0 || columns > (1LL << 32) || colors > 256 || bits > 64) return false;
    const auto row_bytes = static_cast<unsigned long long>(columns * colors * bits + 7) / 8;
    if (row_bytes > cap) return false;
  }
  return true;
}

}  // namespace

base::Result<std::string, StreamReadError> read_stream_capped(QPDFObjectHandle stream, std::size_t cap) {
  QPDFObjectHandle dict = stream.getDict();
  std::vector<QPDFObjectHandle> filters;
  try {
    filters = as_list(dict.getKey("/Filter"));
  } catch (const std::exception&) {
    filters.clear();
  }
  const bool decode = !filters.empty();
  if (decode && (!filters_decodable(filters) || !predictor_rows_fit(dict.getKey("/DecodeParms"), cap))) {
    return base::fail(StreamReadError::not_measurable);
  }
  CappedSink sink(cap);
  bool succeeded = false;
  try {
    bool filtered = false;
    succeeded = stream.pipeStreamData(&sink, &filtered, 0, decode ? qpdf_dl_specialized : qpdf_dl_none, true, false);
  } catch (const std::exception&) {
    succeeded = false;
  }
  if (sink.overflowed()) return base::fail(StreamReadError::too_large);
  if (!succeeded) return base::fail(StreamReadError::not_decodable);
  return sink.take();
}

}  // namespace pdf_threat
