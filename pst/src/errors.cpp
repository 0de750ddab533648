#include "pst/errors.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "platform/file_descriptor.hpp"
#include "pst/ndb/page.hpp"

namespace pst {

std::string NdbError::text() const {
  using C = NdbErrorCode;
  switch (code) {
    case C::InvalidNodeIdType: return fmt::format("Invalid nidType: 0x{:02X}", first);
    case C::InvalidNodeIndex: return fmt::format("Invalid nidIndex: 0x{:08X}", first);
    case C::InvalidUnicodeBlockIndex: return fmt::format("Invalid bidIndex: 0x{:016X}", first);
    case C::InvalidAnsiBlockIndex: return fmt::format("Invalid bidIndex: 0x{:08X}", first);
    case C::InvalidAmapStatus: return fmt::format("Invalid ROOT fAMapValid: 0x{:02X}", first);
    case C::InvalidNdbVersion: return fmt::format("Invalid HEADER wVer: 0x{:04X}", first);
    case C::InvalidNdbCryptMethod: return fmt::format("Invalid HEADER bCryptMethod: 0x{:02X}", first);
    case C::InvalidNdbHeaderMagicValue: return fmt::format("Invalid HEADER dwMagic: 0x{:08X}", first);
    case C::InvalidNdbHeaderPartialCrc: return fmt::format("Invalid HEADER dwCRCPartial: 0x{:08X}", first);
    case C::InvalidNdbHeaderMagicClientValue: return fmt::format("Invalid HEADER wMagicClient: 0x{:04X}", first);
    case C::InvalidNdbHeaderFullCrc: return fmt::format("Invalid HEADER dwCRCFull: 0x{:08X}", first);
    case C::AnsiPstVersion: return fmt::format("ANSI PST version: 0x{:04X}", first);
    case C::InvalidNdbHeaderClientVersion: return fmt::format("Invalid HEADER wVerClient: 0x{:04X}", first);
    case C::InvalidNdbHeaderPlatformCreate: return fmt::format("Invalid HEADER bPlatformCreate: 0x{:02X}", first);
    case C::InvalidNdbHeaderPlatformAccess: return fmt::format("Invalid HEADER bPlatformAccess: 0x{:02X}", first);
    case C::InvalidNdbHeaderAlignValue: return fmt::format("Invalid HEADER dwAlign: 0x{:08X}", first);
    case C::InvalidNdbHeaderSentinelValue: return fmt::format("Invalid HEADER bSentinel: 0x{:02X}", first);
    case C::InvalidNdbHeaderReservedValue: return fmt::format("Invalid HEADER rgbReserved: 0x{:04X}", first);
    case C::UnicodePstVersion: return fmt::format("Unicode PST version: 0x{:04X}", first);
    case C::InvalidNdbHeaderAnsiReservedBytes: return "Invalid HEADER rgbReserved, ullReserved, dwReserved";
    case C::MismatchPageTypeRepeat:
      return fmt::format("Mismatch between PAGETRAILER ptype and ptypeRepeat: (0x{:02X}, 0x{:02X})", first, second);
    case C::InvalidPageType: return fmt::format("Invalid PAGETRAILER ptype: 0x{:02X}", first);
    case C::UnexpectedPageType:
      return fmt::format("Invalid PAGETRAILER ptype: {}", page_type_name(static_cast<PageType>(first)));
    case C::InvalidPageCrc: return fmt::format("Invalid PAGETRAILER dwCRC: 0x{:08X}", first);
    case C::InvalidDensityListEntryPageNumber: return fmt::format("Invalid DLISTPAGEENT dwPageNum: 0x{:X}", first);
    case C::InvalidDensityListEntryFreeSlots: return fmt::format("Invalid DLISTPAGEENT dwFreeSlots: 0x{:04X}", first);
    case C::InvalidDensityListEntryCount: return fmt::format("Invalid DLISTPAGE cbEntDList: 0x{:X}", first);
    case C::InvalidDensityListPadding: return "Invalid DLISTPAGE rgPadding";
    case C::InvalidBTreePageLevel: return fmt::format("Invalid BTPAGE cLevel: 0x{:02X}", first);
    case C::InvalidBTreeEntryCount: return fmt::format("Invalid BTPAGE cEnt: {}", first);
    case C::InvalidBTreeEntryMaxCount: return fmt::format("Invalid BTPAGE cEntMax: {}", first);
    case C::InvalidBTreeEntrySize: return fmt::format("Invalid BTPAGE cbEnt: {}", first);
    case C::InvalidBTreePagePadding: return fmt::format("Invalid BTPAGE dwPadding: 0x{:08X}", first);
    case C::BTreePageNotFound: return fmt::format("BTree page not found: 0x{:X}", first);
    case C::InvalidNodeBTreeEntryNodeId: return fmt::format("Invalid NBTENTRY nid: 0x{:X}", first);
    case C::InvalidBlockSize: return fmt::format("Invalid BLOCKTRAILER cb: 0x{:X}", first);
    case C::InvalidBlockCrc: return fmt::format("Invalid BLOCKTRAILER dwCRC: 0x{:08X}", first);
    case C::InvalidUnicodeBlockTrailerId: return fmt::format("Invalid BLOCKTRAILER bid: 0x{:X}", first);
    case C::InvalidAnsiBlockTrailerId: return fmt::format("Invalid BLOCKTRAILER bid: 0x{:X}", first);
    case C::InvalidInternalBlockEncoding: return fmt::format("Invalid internal block encoding: {}", first);
    case C::InvalidInternalBlockData: return "Invalid internal block data";
    case C::InvalidInternalBlockType: return fmt::format("Invalid internal block btype: 0x{:02X}", first);
    case C::InvalidInternalBlockLevel: return fmt::format("Invalid internal block cLevel: 0x{:02X}", first);
    case C::InvalidInternalBlockEntryCount: return fmt::format("Invalid internal block cEnt: {}", first);
    case C::InvalidSubNodeBlockPadding: return fmt::format("Invalid SLBLOCK dwPadding: 0x{:08X}", first);
    case C::SubNodeNotFound: return fmt::format("Sub-node not found: 0x{:08X}", first);
    case C::NonDescendingTreeLevel: return fmt::format("Non-descending tree level: {}", first);
  }
  return "Unknown node database error";
}

IoError to_io_error(const NdbError& error) {
  return IoError{IoErrorKind::InvalidData, error.text(), error, 0};
}

IoError invalid_data(std::string text) { return IoError{IoErrorKind::InvalidData, std::move(text), {}, 0}; }

IoError os_io_error(int error_number) {
  IoErrorKind kind = IoErrorKind::Other;
  if (error_number == EEXIST) kind = IoErrorKind::AlreadyExists;
  if (error_number == ENOENT) kind = IoErrorKind::NotFound;
  if (error_number == EACCES || error_number == EPERM || error_number == EROFS) kind = IoErrorKind::PermissionDenied;
  return IoError{kind, platform::errno_text(error_number), {}, error_number};
}

IoError unexpected_eof() { return IoError{IoErrorKind::UnexpectedEof, "failed to fill whole buffer", {}, 0}; }

std::string PstError::text() const {
  using C = PstErrorCode;
  switch (code) {
    case C::OpenedReadOnly: return "Opened read-only";
    case C::NoWriteAccess: return fmt::format("Cannot write to file: {}", path);
    case C::Io:
    case C::BorrowedIo: return fmt::format("I/O error: {}", io ? io->text : std::string());
    case C::LockError: return "Failed to lock file";
    case C::IntegerConversion: return "Integer conversion failed";
    case C::NodeDatabaseError: return fmt::format("Node Database error: {}", ndb ? ndb->text() : std::string());
    case C::AllocationMapPageNotFound: return fmt::format("AllocationMapPage not found: {}", value);
    case C::InvalidBTreePage: return fmt::format("Invalid BTree page: offset: 0x{:X}", value);
  }
  return "Unknown PST error";
}

IoError PstError::to_io_error() const {
  if (code == PstErrorCode::NoWriteAccess) return IoError{IoErrorKind::PermissionDenied, path, {}, 0};
  if (code == PstErrorCode::Io && io) return *io;
  return IoError{IoErrorKind::Other, text(), ndb, 0};
}

std::string LtpError::text() const {
  using C = LtpErrorCode;
  switch (code) {
    case C::NodeDatabaseError: return fmt::format("Node Database error: {}", ndb ? ndb->text() : std::string());
    case C::InvalidHeapIndex: return fmt::format("Invalid HID hidIndex: 0x{:04X}", value);
    case C::InvalidNodeType: return fmt::format("Invalid HID hidType: 0x{:02X}", value);
    case C::InvalidHeapNodeSignature: return fmt::format("Invalid HNHDR bSig: 0x{:02X}", value);
    case C::InvalidHeapNodeTypeSignature: return fmt::format("Invalid HNHDR bClientSig: 0x{:02X}", value);
    case C::InvalidHeapFillLevel: return fmt::format("Invalid HNHDR rgbFillLevel: 0x{:02X}", value);
    case C::HeapPageOutOfSpace: return "Heap page out of space";
    case C::EmptyHeapPageAlloc: return "Empty heap page allocation";
    case C::InvalidHeapPageAllocOffset: return fmt::format("Invalid HNPAGEMAP rgibAlloc: 0x{:04X}", value);
    case C::InvalidHeapPageAllocCount: return fmt::format("Invalid HNPAGEMAP cAlloc: {}", value);
    case C::InvalidHeapPageFreeCount: return fmt::format("Invalid HNPAGEMAP cFree: {}", value);
    case C::InvalidHeapTreeNodeType: return fmt::format("Invalid BTHHEADER bType: 0x{:02X}", value);
    case C::InvalidHeapTreeKeySize: return fmt::format("Invalid BTHHEADER cbKey: {}", value);
    case C::InvalidHeapTreeDataSize: return fmt::format("Invalid BTHHEADER cbEnt: {}", value);
    case C::HeapBlockIndexNotFound: return fmt::format("Heap block index not found: 0x{:04X}", value);
    case C::HeapAllocIndexNotFound: return fmt::format("Heap allocation index not found: 0x{:04X}", value);
    case C::InvalidPropertyType: return fmt::format("Invalid property type: 0x{:04X}", value);
    case C::InvalidVariableLengthPropertyType: return fmt::format("Invalid variable-length property type: 0x{:04X}", value);
    case C::InvalidMultiValuePropertyOffset: return fmt::format("Invalid multi-value property offset: 0x{:X}", value);
    case C::InvalidMultiValuePropertyCount: return fmt::format("Invalid multi-value property count: {}", value);
    case C::PropertySubNodeValueNotFound: return fmt::format("Property sub-node value not found: 0x{:08X}", value);
    case C::InvalidSmallPropertyType: return fmt::format("Invalid small property type: 0x{:04X}", value);
    case C::InvalidPropertyTreeKeySize: return fmt::format("Invalid property tree cbKey: {}", value);
    case C::InvalidPropertyTreeEntrySize: return fmt::format("Invalid property tree cbEnt: {}", value);
    case C::FailedToLockFile: return "Failed to lock file";
    case C::InvalidTableContextHeapTreeNodeType: return fmt::format("Invalid TCINFO bType: 0x{:02X}", value);
    case C::InvalidTableContextColumnCount: return fmt::format("Invalid TCINFO cCols: {}", value);
    case C::InvalidTableContext4ByteOffset: return fmt::format("Invalid TCINFO rgib[TCI_4b]: {}", value);
    case C::InvalidTableContext2ByteOffset: return fmt::format("Invalid TCINFO rgib[TCI_2b]: {}", value);
    case C::InvalidTableContext1ByteOffset: return fmt::format("Invalid TCINFO rgib[TCI_1b]: {}", value);
    case C::InvalidTableContextBitmaskOffset: return fmt::format("Invalid TCINFO rgib[TCI_bm]: {}", value);
    case C::TableContextRowIdColumnNotFound: return "Table context row id column not found";
    case C::InvalidTableContextRowIdColumn: return "Invalid table context row id column";
    case C::TableContextRowVersionColumnNotFound: return "Table context row version column not found";
    case C::InvalidTableContextRowVersionColumn: return "Invalid table context row version column";
    case C::InvalidTableColumnPropertyType: return fmt::format("Invalid TCOLDESC tag type: 0x{:04X}", value);
    case C::InvalidTableColumnOffset: return fmt::format("Invalid TCOLDESC ibData: {}", value);
    case C::InvalidTableColumnSize: return fmt::format("Invalid TCOLDESC cbData: {}", value);
    case C::InvalidTableColumnBitmaskOffset: return fmt::format("Invalid TCOLDESC iBit: {}", value);
    case C::InvalidTableColumnBooleanValue: return fmt::format("Invalid table column boolean value: 0x{:02X}", value);
    case C::TableRowIdNotFound: return fmt::format("Table row id not found: 0x{:08X}", value);
  }
  return "Unknown LTP error";
}

IoError LtpError::to_io_error() const { return IoError{IoErrorKind::InvalidData, text(), ndb, 0}; }

}  // namespace pst
