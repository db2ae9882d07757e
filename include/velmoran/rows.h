/// @file rows.h
/// @brief Walking the rows of a list record without indexing past the end of a column (see @ref rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "records.h"

namespace velmoran {

namespace detail {

// The column that counts a list record's rows: one the command fills on every call.
template <class R>
struct RowColumn;

#define VELMORAN_ROW_COLUMN(record, column)         \
  template <>                                       \
  struct RowColumn<record> {                        \
    static constexpr auto member = &record::column; \
  }

VELMORAN_ROW_COLUMN(TBindingListResponse, ip);
VELMORAN_ROW_COLUMN(TServerListResponse, virtualserver_id);
VELMORAN_ROW_COLUMN(TServerIDGetByPortResponse, server_id);
VELMORAN_ROW_COLUMN(TServerTempPasswordListResponse, nickname);
VELMORAN_ROW_COLUMN(TLogViewResponse, timestamp);
VELMORAN_ROW_COLUMN(TLogView301Response, l);
VELMORAN_ROW_COLUMN(TClientListResponse, clid);
VELMORAN_ROW_COLUMN(TClientDBListResponse, cldbid);
VELMORAN_ROW_COLUMN(TClientDBFindResponse, cldbid);
VELMORAN_ROW_COLUMN(TClientGetIDsResponse, cluid);
VELMORAN_ROW_COLUMN(TChannelListResponse, cid);
VELMORAN_ROW_COLUMN(TChannelFindResponse, cid);
VELMORAN_ROW_COLUMN(TServerGroupListResponse, sgid);
VELMORAN_ROW_COLUMN(TServerGroupClientListResponse, cldbid);
VELMORAN_ROW_COLUMN(TServerGroupsByClientIDResponse, name);
VELMORAN_ROW_COLUMN(TChannelGroupListResponse, cgid);
VELMORAN_ROW_COLUMN(TChannelGroupClientListResponse, cid);
VELMORAN_ROW_COLUMN(TGenericPermListResponse, permvalue);  // permid or permsid, by the request
VELMORAN_ROW_COLUMN(TPermissionListResponse, permid);      // group rows have a count of their own
VELMORAN_ROW_COLUMN(TPermIDGetByNameResponse, permsid);
VELMORAN_ROW_COLUMN(TPermOverviewResponse, t);
VELMORAN_ROW_COLUMN(TPermFindResponse, t);
VELMORAN_ROW_COLUMN(TPrivelegeKeyListResponse, token);
VELMORAN_ROW_COLUMN(TMessageListResponse, msgid);
VELMORAN_ROW_COLUMN(TComplainListResponse, tcldbid);
VELMORAN_ROW_COLUMN(TBanListResponse, banid);
VELMORAN_ROW_COLUMN(TFtListResponse, clid);
VELMORAN_ROW_COLUMN(TFtGetFileListResponse, name);
VELMORAN_ROW_COLUMN(TFtGetFileInfoResponse, cid);
VELMORAN_ROW_COLUMN(TCustomSearchResponse, cldbid);
VELMORAN_ROW_COLUMN(TCustomInfoResponse, ident);
VELMORAN_ROW_COLUMN(TServerConnectionHandlerListResponse, schandlerid);

#undef VELMORAN_ROW_COLUMN

// What an element reads where a column has none: what the reply gives for a key it lacks.
template <class T>
inline const T kMissing{};
template <>
inline const std::int64_t kMissing<std::int64_t> = -1;
template <>
inline const std::uint16_t kMissing<std::uint16_t> = 0xFFFF;
template <>
inline const std::uint8_t kMissing<std::uint8_t> = 0xFF;
template <>
inline const double kMissing<double> = -1.0;

}  // namespace detail

/// @addtogroup rows
/// A list record holds one vector per column. The columns a call always fills have one element
/// per row; the columns of options the call did not ask for keep what they held, which for a
/// fresh record is nothing. RowCount gives the number of rows, and At and TRow::At read an
/// element or, where there is none, the value a key the reply lacks reads (-1, empty, false...):
///
/// @code
///   velmoran::TClientListResponse clients;
///   ts3.ClientList({.uid = true}, clients);
///   for (const velmoran::TRow row : velmoran::EachRow(clients))
///     std::cout << row.At(clients.clid) << ' ' << row.At(clients.client_unique_identifier) << '\n';
/// @endcode
///
/// Rows and stale columns: RowCount is the length of a column the last call always fills. A
/// column that the last call filled has exactly that length; one of another length is left from
/// an earlier call on the same record, and TRow::At reads it as missing. A left-over column that
/// happens to have the same length cannot be told apart: pass a fresh record (or `record = {}`)
/// when the options change between calls.
/// @{

/// A record of a list reply, whose rows RowCount counts (TClientListResponse, TBanListResponse...).
template <class R>
concept ListRecord = requires { detail::RowColumn<R>::member; };

/// The number of rows the last call filled into `record`: the length of a column that call
/// always fills (clid of TClientListResponse, permvalue of TGenericPermListResponse, the
/// permission rows of TPermissionListResponse, whose leading group rows are group_id_end.size()).
/// 0 for a fresh record.
template <ListRecord R>
std::size_t RowCount(const R& record) noexcept {
  return (record.*detail::RowColumn<R>::member).size();
}

/// Element `i` of `column`, or, past its end, what a key the reply lacks reads: -1 (64-bit
/// integers), 255 and 65535 (8- and 16-bit), -1.0 (floats), empty (texts and id lists), 0
/// (unsigned 64-bit). Never indexes out of range. The reference is valid while the column is
/// unchanged. A column left from an earlier call is read as it stands: TRow::At tells those apart.
template <class T>
const T& At(const std::vector<T>& column, std::size_t i) noexcept {
  return i < column.size() ? column[i] : detail::kMissing<T>;
}

/// Element `i` of a Boolean column, false past its end.
inline bool At(const std::vector<bool>& column, std::size_t i) noexcept { return i < column.size() && column[i]; }

/// Whether `column` holds one element per row of `record` (see RowCount): true for every column
/// the last call filled, false for the columns of options it did not ask for, unless they hold
/// a left-over of the same length.
template <ListRecord R, class T>
bool Filled(const R& record, const std::vector<T>& column) noexcept {
  return column.size() == RowCount(record);
}

/// One row of a list record, as EachRow gives it: its index and the record's row count.
class TRow {
 public:
  constexpr TRow(std::size_t index, std::size_t rows) noexcept : index_(index), rows_(rows) {}

  /// The row's index, from 0.
  constexpr std::size_t Index() const noexcept { return index_; }
  /// This row's element of `column` when the column holds one element per row (it was filled
  /// by the call that filled the rows); otherwise what a key the reply lacks reads (see At).
  template <class T>
  const T& At(const std::vector<T>& column) const noexcept {
    return column.size() == rows_ && index_ < rows_ ? column[index_] : detail::kMissing<T>;
  }
  /// This row's element of a Boolean column; false when the column has another length.
  bool At(const std::vector<bool>& column) const noexcept {
    return column.size() == rows_ && index_ < rows_ && column[index_];
  }

 private:
  std::size_t index_;
  std::size_t rows_;
};

/// The rows 0 to RowCount - 1 of a list record, for a range-based for loop (see EachRow).
class TRowRange {
 public:
  /// Walks the rows in order; dereferencing gives a TRow.
  class iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;  // dereferencing gives a value, not a reference
    using value_type = TRow;
    using difference_type = std::ptrdiff_t;
    using reference = TRow;

    constexpr iterator() noexcept = default;
    constexpr iterator(std::size_t index, std::size_t rows) noexcept : index_(index), rows_(rows) {}
    /// The current row.
    constexpr TRow operator*() const noexcept { return TRow(index_, rows_); }
    /// The next row.
    constexpr iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    /// The next row; returns the current one.
    constexpr iterator operator++(int) noexcept {
      iterator before = *this;
      ++index_;
      return before;
    }
    /// Same row of the same range.
    friend constexpr bool operator==(const iterator& a, const iterator& b) noexcept { return a.index_ == b.index_; }

   private:
    std::size_t index_ = 0;
    std::size_t rows_ = 0;
  };

  constexpr explicit TRowRange(std::size_t rows) noexcept : rows_(rows) {}
  /// The first row.
  constexpr iterator begin() const noexcept { return iterator(0, rows_); }
  /// Past the last row.
  constexpr iterator end() const noexcept { return iterator(rows_, rows_); }
  /// The number of rows.
  constexpr std::size_t size() const noexcept { return rows_; }

 private:
  std::size_t rows_;
};

/// The rows of `record`, counted when called: `for (const TRow row : EachRow(clients))`. The
/// range holds no reference to the record; call it again after the record is filled anew.
template <ListRecord R>
TRowRange EachRow(const R& record) noexcept {
  return TRowRange(RowCount(record));
}

/// @}

}  // namespace velmoran
