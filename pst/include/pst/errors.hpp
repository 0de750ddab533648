#pragma once
// Errors of the PST library. Every operation returns an I/O error (a kind and a text); a failure
// of the node database (NdbError), of the open file (PstError) or of the lists-tables-properties
// layer (LtpError) becomes one, and the node-database error stays attached so callers and tests
// can tell which check failed and with which value.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace pst {

enum class NdbErrorCode : std::uint8_t {
  InvalidNodeIdType,
  InvalidNodeIndex,
  InvalidUnicodeBlockIndex,
  InvalidAnsiBlockIndex,
  InvalidAmapStatus,
  InvalidNdbVersion,
  InvalidNdbCryptMethod,
  InvalidNdbHeaderMagicValue,
  InvalidNdbHeaderPartialCrc,
  InvalidNdbHeaderMagicClientValue,
  InvalidNdbHeaderFullCrc,
  AnsiPstVersion,
  InvalidNdbHeaderClientVersion,
  InvalidNdbHeaderPlatformCreate,
  InvalidNdbHeaderPlatformAccess,
  InvalidNdbHeaderAlignValue,
  InvalidNdbHeaderSentinelValue,
  InvalidNdbHeaderReservedValue,
  UnicodePstVersion,
  InvalidNdbHeaderAnsiReservedBytes,
  MismatchPageTypeRepeat,
  InvalidPageType,
  UnexpectedPageType,
  InvalidPageCrc,
  InvalidDensityListEntryPageNumber,
  InvalidDensityListEntryFreeSlots,
  InvalidDensityListEntryCount,
  InvalidDensityListPadding,
  InvalidBTreePageLevel,
  InvalidBTreeEntryCount,
  InvalidBTreeEntryMaxCount,
  InvalidBTreeEntrySize,
  InvalidBTreePagePadding,
  BTreePageNotFound,
  InvalidNodeBTreeEntryNodeId,
  InvalidBlockSize,
  InvalidBlockCrc,
  InvalidUnicodeBlockTrailerId,
  InvalidAnsiBlockTrailerId,
  InvalidInternalBlockEncoding,
  InvalidInternalBlockData,
  InvalidInternalBlockType,
  InvalidInternalBlockLevel,
  InvalidInternalBlockEntryCount,
  InvalidSubNodeBlockPadding,
  SubNodeNotFound,
  NonDescendingTreeLevel,
};

// A node-database failure with up to two values (for UnexpectedPageType the first is the page
// type byte, shown by its name).
struct NdbError {
  NdbErrorCode code;
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  std::string text() const;
  bool operator==(const NdbError&) const = default;
};

enum class IoErrorKind : std::uint8_t {
  InvalidData,
  PermissionDenied,
  UnexpectedEof,
  AlreadyExists,
  NotFound,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
  std::optional<NdbError> ndb;  // present when the failure is a node-database check
  int os_error = 0;             // errno of an operating-system failure, else 0
};

template <class T>
using IoResult = base::Result<T, IoError>;
using IoStatus = IoResult<base::Done>;

IoError to_io_error(const NdbError& error);
// An invalid-data error with a fixed message (the writer's refusals).
IoError invalid_data(std::string text);
// The operating system's error for errno `error_number`, with its system text.
IoError os_io_error(int error_number);
// A stream that ended before the bytes asked for: "failed to fill whole buffer".
IoError unexpected_eof();

enum class PstErrorCode : std::uint8_t {
  OpenedReadOnly,
  NoWriteAccess,
  Io,
  BorrowedIo,
  LockError,
  IntegerConversion,
  NodeDatabaseError,
  AllocationMapPageNotFound,
  InvalidBTreePage,
};

struct PstError {
  PstErrorCode code;
  std::string path;                 // NoWriteAccess: the file's path as text
  std::optional<IoError> io;        // Io, BorrowedIo
  std::optional<NdbError> ndb;      // NodeDatabaseError
  std::uint64_t value = 0;          // AllocationMapPageNotFound: range index; InvalidBTreePage: offset

  std::string text() const;
  IoError to_io_error() const;
};

enum class LtpErrorCode : std::uint8_t {
  NodeDatabaseError,
  InvalidHeapIndex,
  InvalidNodeType,
  InvalidHeapNodeSignature,
  InvalidHeapNodeTypeSignature,
  InvalidHeapFillLevel,
  HeapPageOutOfSpace,
  EmptyHeapPageAlloc,
  InvalidHeapPageAllocOffset,
  InvalidHeapPageAllocCount,
  InvalidHeapPageFreeCount,
  InvalidHeapTreeNodeType,
  InvalidHeapTreeKeySize,
  InvalidHeapTreeDataSize,
  HeapBlockIndexNotFound,
  HeapAllocIndexNotFound,
  InvalidPropertyType,
  InvalidVariableLengthPropertyType,
  InvalidMultiValuePropertyOffset,
  InvalidMultiValuePropertyCount,
  PropertySubNodeValueNotFound,
  InvalidSmallPropertyType,
  InvalidPropertyTreeKeySize,
  InvalidPropertyTreeEntrySize,
  FailedToLockFile,
  InvalidTableContextHeapTreeNodeType,
  InvalidTableContextColumnCount,
  InvalidTableContext4ByteOffset,
  InvalidTableContext2ByteOffset,
  InvalidTableContext1ByteOffset,
  InvalidTableContextBitmaskOffset,
  TableContextRowIdColumnNotFound,
  InvalidTableContextRowIdColumn,
  TableContextRowVersionColumnNotFound,
  InvalidTableContextRowVersionColumn,
  InvalidTableColumnPropertyType,
  InvalidTableColumnOffset,
  InvalidTableColumnSize,
  InvalidTableColumnBitmaskOffset,
  InvalidTableColumnBooleanValue,
  TableRowIdNotFound,
};

struct LtpError {
  LtpErrorCode code;
  std::optional<NdbError> ndb;  // NodeDatabaseError
  std::uint64_t value = 0;

  std::string text() const;
  IoError to_io_error() const;
};

}  // namespace pst
