#pragma once
// Reading a PDF stream's decoded bytes with a hard cap on what any filter chain may produce.

#include <cstddef>
#include <string>

#include "qpdf_headers.hpp"

#include "base/result.hpp"

namespace pdf_threat {

enum class StreamReadError {
  too_large,       // the decoded bytes would pass the cap
  not_measurable,  // a filter (or its parameters) the reader does not decode
  not_decodable,   // the reader failed while decoding
};

// The stream's bytes decoded through all of its filters, at most `cap` bytes of them. Decoding stops
// as soon as the output passes the cap, so a compression bomb costs no more than the cap.
base::Result<std::string, StreamReadError> read_stream_capped(QPDFObjectHandle stream, std::size_t cap);

// Scripts are read up to 16 MiB.
inline constexpr std::size_t script_stream_cap = std::size_t{16} << 20;

}  // namespace pdf_threat
