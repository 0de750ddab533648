#include "pst/pst_file.hpp"

#include <exception>
#include <mutex>
#include <numeric>

#include "pst/allocation_maps.hpp"
#include "pst/diagnostics.hpp"
#include "pst/ndb/block.hpp"

namespace pst {
namespace {

// An exclusive lock over a value that is poisoned when a holder leaves by an exception; taking a
// poisoned lock fails with "Failed to lock file".
template <class T>
class PoisonLock {
 public:
  explicit PoisonLock(T value) : value_(std::move(value)) {}

  template <class F>
  IoStatus with(F&& f) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (poisoned_) return base::fail(PstError{PstErrorCode::LockError}.to_io_error());
    const int exceptions = std::uncaught_exceptions();
    struct Poisoner {
      bool& flag;
      int exceptions_before;
      ~Poisoner() {
        if (std::uncaught_exceptions() > exceptions_before) flag = true;
      }
    } poisoner{poisoned_, exceptions};
    return f(value_);
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

using WriterSlot = std::variant<std::unique_ptr<ByteSink>, std::string>;

// Runs `f` on the writer, or fails with the held path when the file could not be opened for writing.
template <class F>
IoStatus with_writer(PoisonLock<WriterSlot>& lock, F&& f) {
  return lock.with([&](WriterSlot& slot) -> IoStatus {
    if (const auto* path = std::get_if<std::string>(&slot)) {
      return base::fail(PstError{PstErrorCode::NoWriteAccess, *path}.to_io_error());
    }
    return f(*std::get<std::unique_ptr<ByteSink>>(slot));
  });
}

IoStatus write_header_at_start(ByteSink& sink, const PstHeader& header) {
  if (auto r = sink.flush(); !r.ok()) return r;
  if (auto r = sink.seek(0); !r.ok()) return r;
  if (auto r = write_pst_header(header, sink); !r.ok()) return r;
  return sink.flush();
}

DensityListPage fresh_density_list(std::uint64_t bid, std::uint32_t current_page) {
  DensityListPage page;
  page.trailer = PageTrailer{PageType::DensityList, compute_block_signature(kDensityListOffset, bid), 0, bid};
  page.current_page = current_page;
  return page;
}

MapPage amap_content(const AllocationMapPage& amap) { return MapPage{amap.alloc_bits, amap.trailer}; }

class UnicodePstFile final : public PstFile {
 public:
  explicit UnicodePstFile(PstFileParts parts)
      : writer_(std::move(parts.writer)),
        reader_(std::move(parts.reader)),
        header_(parts.header),
        density_list_(std::move(parts.density_list)) {}

  IoStatus begin_write() override {
    if (header_.root.amap_valid == AmapStatus::Invalid) {
      if (auto r = rebuild_allocation_maps(); !r.ok()) return r;
    }
    const auto* list = std::get_if<DensityListPage>(&density_list_);
    if (list == nullptr || list->trailer.bid != header_.next_page_bid) {
      const std::uint64_t last_amap = (header_.root.amap_last - kFirstAmapOffset) / kAmapRangeSize;
      if (last_amap > 0xFFFFFFFFu) return base::fail(PstError{PstErrorCode::IntegerConversion}.to_io_error());
      density_list_ = fresh_density_list(header_.next_page_bid, static_cast<std::uint32_t>(last_amap));
    }
    ++header_.unique;
    header_.root.amap_valid = AmapStatus::Invalid;
    return with_writer(writer_, [&](ByteSink& sink) { return write_header_at_start(sink, header_); });
  }

  IoStatus finish_write() override {
    const DiagnosticSpan span(DiagnosticLevel::Info, "finish_write");
    ++header_.unique;
    header_.root.amap_valid = AmapStatus::Valid2;
    auto* list = std::get_if<DensityListPage>(&density_list_);
    if (list != nullptr && list->trailer.bid != header_.next_page_bid) {
      const std::uint64_t bid = header_.next_page_bid;
      list->trailer = PageTrailer{PageType::DensityList, compute_block_signature(kDensityListOffset, bid), 0, bid};
      std::fill(list->entries.begin() + list->entry_count, list->entries.end(), 0u);
    }
    return with_writer(writer_, [&](ByteSink& sink) -> IoStatus {
      if (auto r = write_header_at_start(sink, header_); !r.ok()) return r;
      if (list != nullptr && list->trailer.type == PageType::DensityList) {
        if (auto r = write_density_list_page(*list, sink); !r.ok()) return r;
        return sink.flush();
      }
      return base::Done{};
    });
  }

  PstFileMap& node_map() override { return node_map_; }
  PstFileMap& block_map() override { return block_map_; }

 private:
  IoStatus rebuild_allocation_maps() {
    // The number of maps follows from ibFileEof; a file shorter than it says would have maps
    // made for bytes that are not there, so its last byte must be readable first.
    auto present = reader_.with([&](std::unique_ptr<ByteSource>& reader) -> IoStatus {
      std::array<std::uint8_t, 1> last{};
      if (header_.root.file_eof == 0) return base::fail(unexpected_eof());
      if (auto r = reader->seek(header_.root.file_eof - 1); !r.ok()) return r;
      return read_exact(*reader, last);
    });
    if (!present.ok()) return present;
    auto amaps = make_allocation_map_pages(range_count(header_.root.file_eof));
    auto walked = reader_.with([&](std::unique_ptr<ByteSource>& reader) -> IoStatus {
      auto nbt = read_node_btree_page(*reader, header_.root.node_btree.ib);
      if (!nbt.ok()) return base::fail(nbt.take_error());
      if (auto r = mark_node_btree_allocations(*reader, header_.root.node_btree.ib, *nbt, amaps); !r.ok()) return r;
      auto bbt = read_block_btree_page(*reader, header_.root.block_btree.ib);
      if (!bbt.ok()) return base::fail(bbt.take_error());
      return mark_block_btree_allocations(*reader, header_.root.block_btree.ib, *bbt, amaps);
    });
    if (!walked.ok()) return walked;

    const std::uint64_t n = amaps.size();
    std::array<std::uint8_t, 128> free_map{};
    for (std::uint64_t i = 0; i < n && i < free_map.size(); ++i) free_map[i] = longest_free_run(amaps[i]);
    const std::uint64_t amap_free = std::accumulate(amaps.begin(), amaps.end(), std::uint64_t{0},
                                                    [](std::uint64_t sum, const auto& a) { return sum + a.free_bytes; });
    std::vector<MapPage> pages;
    pages.reserve(n + pmap_page_count(n) + fmap_page_count(n) + fpmap_page_count(n));
    for (const auto& amap : amaps) pages.push_back(amap_content(amap));
    for (auto& page : build_pmap_pages(pmap_page_count(n))) pages.push_back(page);
    for (auto& page : build_fmap_pages(amaps, fmap_page_count(n))) pages.push_back(page);
    for (auto& page : build_fpmap_pages(fpmap_page_count(n))) pages.push_back(page);

    auto written = with_writer(writer_, [&](ByteSink& sink) -> IoStatus {
      for (const auto& page : pages) {
        if (auto r = sink.seek(page.trailer.bid); !r.ok()) return r;
        if (auto r = write_map_page(page, sink); !r.ok()) return r;
      }
      return sink.flush();
    });
    if (!written.ok()) return written;

    header_.free_map = free_map;
    ++header_.unique;
    header_.root.amap_free = amap_free;
    header_.root.pmap_free = 0;
    header_.root.amap_valid = AmapStatus::Valid2;
    return with_writer(writer_, [&](ByteSink& sink) { return write_header_at_start(sink, header_); });
  }

  PoisonLock<WriterSlot> writer_;
  PoisonLock<std::unique_ptr<ByteSource>> reader_;
  PstHeader header_;
  std::variant<DensityListPage, IoError> density_list_;
  PstFileMap node_map_;
  PstFileMap block_map_;
};

}  // namespace

std::unique_ptr<PstFile> make_pst_file(PstFileParts parts) { return std::make_unique<UnicodePstFile>(std::move(parts)); }

IoResult<std::unique_ptr<PstFile>> open_pst_file(const std::filesystem::path& path) {
  auto reader = open_file_reader(path);
  if (!reader.ok()) return base::fail(reader.take_error());
  WriterSlot writer = path.string();
  if (auto opened = open_buffered_file_writer(path); opened.ok()) writer = std::move(*opened);
  if (auto r = (*reader)->seek(0); !r.ok()) return base::fail(r.take_error());
  auto header = read_pst_header(**reader);
  if (!header.ok()) return base::fail(header.take_error());
  std::variant<DensityListPage, IoError> density_list = IoError{};
  if (auto list = read_density_list_page(**reader); list.ok()) {
    density_list = *list;
  } else {
    density_list = list.take_error();
  }
  return make_pst_file(PstFileParts{std::move(writer), std::move(*reader), *header, std::move(density_list)});
}

}  // namespace pst
