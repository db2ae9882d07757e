// Notifications as values: their rows and getters, and the typed records read from them.
#include <velmoran/events.h>

#include "commands/fields.h"

namespace velmoran {

// ---- TNotification ----

namespace {

// The line after its name: where the rows are.
std::string_view Body(const std::string& line) {
  const std::size_t blank = line.find(' ');
  return blank == std::string::npos ? std::string_view() : std::string_view(line).substr(blank + 1);
}

}  // namespace

std::string_view TNotification::Name() const { return std::string_view(line).substr(0, line.find(' ')); }

std::size_t TNotification::RowCount() const { return detail::CountRows(Body(line)); }

const std::vector<std::size_t>& TNotification::RowStarts() const {
  if (indexed_data_ == line.data() && indexed_size_ == line.size() && !row_starts_.empty()) return row_starts_;
  // Each row's start, then one past the end of the body plus one: row i is
  // [starts[i], starts[i + 1] - 1).
  row_starts_.clear();
  const std::string_view body = Body(line);
  const std::size_t offset = static_cast<std::size_t>(body.data() - line.data());
  detail::ForEachRow(body, [&](std::string_view text) {
    row_starts_.push_back(offset + static_cast<std::size_t>(text.data() - body.data()));
  });
  const std::size_t rows = row_starts_.size();
  row_starts_.push_back(rows == 0 ? 0 : line.size() + 1);
  // A trailing "|" adds no row: the last row ends before it.
  if (rows > 0 && !body.empty() && body.back() == '|') row_starts_.back() = line.size();
  indexed_data_ = line.data();
  indexed_size_ = line.size();
  return row_starts_;
}

std::string_view TNotification::Row(std::size_t row) const {
  const std::vector<std::size_t>& starts = RowStarts();
  if (row + 1 >= starts.size()) return {};
  return std::string_view(line).substr(starts[row], starts[row + 1] - 1 - starts[row]);
}

namespace {

// The text a key of `row` is read from: the row when it has the key, else the first row, which
// carries the keys every row shares.
std::string_view KeyText(const TNotification& n, std::string_view key, std::size_t row) {
  const std::string_view text = n.Row(row);
  if (row == 0 || detail::FindValue(key, text).found) return text;
  return n.Row(0);
}

}  // namespace

bool TNotification::Has(std::string_view key, std::size_t row) const {
  return detail::FindValue(key, KeyText(*this, key, row)).found;
}
std::string TNotification::GetString(std::string_view key, std::size_t row) const {
  return GetStringFrom(key, KeyText(*this, key, row));
}
std::int64_t TNotification::GetInt64(std::string_view key, std::size_t row) const {
  return GetInt64From(key, KeyText(*this, key, row));
}
std::uint64_t TNotification::GetUnsigned(std::string_view key, std::size_t row) const {
  return GetUnsignedFrom(key, KeyText(*this, key, row));
}
double TNotification::GetFloat(std::string_view key, std::size_t row) const {
  return GetFloatFrom(key, KeyText(*this, key, row));
}

// ---- Typed records ----

namespace {

// Reads keys of one row, falling back on the first row for keys the row lacks. The rows are
// cut once per notification.
struct EventRowSource {
  const std::vector<std::string_view>& rows;
  std::size_t row;
  std::string_view For(std::string_view key) const {
    if (row == 0 || detail::FindValue(key, rows[row]).found) return rows[row];
    return rows[0];
  }
  std::int64_t Int(std::string_view key) const { return GetInt64From(key, For(key)); }
  std::uint64_t Unsigned(std::string_view key) const { return GetUnsignedFrom(key, For(key)); }
  double Float(std::string_view key) const { return GetFloatFrom(key, For(key)); }
  std::string Text(std::string_view key) const { return GetStringFrom(key, For(key)); }
};

// Every token of the row (and of the first row, for keys the row lacks) whose key starts with
// `prefix`, value unescaped.
void CollectProperties(const EventRowSource& source, std::string_view prefix, std::map<std::string, std::string>& out) {
  out.clear();
  const auto collect = [&](std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view token = text.substr(start, end - start);
      const std::size_t eq = token.find('=');
      if (eq != std::string_view::npos && token.starts_with(prefix))
        out.emplace(std::string(token.substr(0, eq)), Unescape(token.substr(eq + 1)));  // the first one counts
      start = end + 1;
    }
  };
  collect(source.rows[source.row]);
  if (source.row != 0) collect(source.rows[0]);
}

template <class R>
bool Read(const TNotification& n, std::vector<R>& events, std::string_view properties = {}) {
  if (n.Name() != R::kName) return false;
  std::vector<std::string_view> rows = detail::SplitRows(Body(n.line));
  std::vector<R> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const EventRowSource source{rows, i};
    detail::FillFields(source, out[i], detail::kFieldsOf<R>);
    if constexpr (requires(R r) { r.properties; }) CollectProperties(source, properties, out[i].properties);
  }
  events = std::move(out);
  return true;
}

}  // namespace

bool ReadEvent(const TNotification& n, std::vector<TClientEnterViewEvent>& events) {
  return Read(n, events);
}

bool ReadEvent(const TNotification& n, std::vector<TClientLeftViewEvent>& events) {
  return Read(n, events);
}

bool ReadEvent(const TNotification& n, std::vector<TClientMovedEvent>& events) {
  return Read(n, events);
}

bool ReadEvent(const TNotification& n, std::vector<TTextMessageEvent>& events) {
  return Read(n, events);
}

bool ReadEvent(const TNotification& n, std::vector<TServerEditedEvent>& events) {
  return Read(n, events, "virtualserver_");
}

bool ReadEvent(const TNotification& n, std::vector<TChannelCreatedEvent>& events) {
  return Read(n, events, "channel_");
}

bool ReadEvent(const TNotification& n, std::vector<TChannelEditedEvent>& events) {
  return Read(n, events, "channel_");
}

bool ReadEvent(const TNotification& n, std::vector<TChannelDeletedEvent>& events) {
  return Read(n, events);
}

bool ReadEvent(const TNotification& n, std::vector<TChannelMovedEvent>& events) {
  return Read(n, events);
}

bool ReadEvent(const TNotification& n, std::vector<TChannelDescriptionChangedEvent>& events) {
  return Read(n, events);
}

bool ReadEvent(const TNotification& n, std::vector<TChannelPasswordChangedEvent>& events) {
  return Read(n, events);
}

bool ReadEvent(const TNotification& n, std::vector<TTokenUsedEvent>& events) {
  return Read(n, events);
}

bool ReadEvent(const TNotification& n, std::vector<TTalkStatusChangeEvent>& events) {
  return Read(n, events);
}

}  // namespace velmoran
