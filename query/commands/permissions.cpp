// Permissions: the lists, batched edits and catalogue commands, and the lookup that error
// messages use.
//
// The list, add and delete commands come in six families that differ only in their command
// words, their target keys and the value fields an add sends per permission. Each family is
// described once in kFamilies below; every public method is a thin call into ListPerms,
// AddPerms or DelPerms, and every one-permission overload calls its array form through the
// virtual method, so that an override of the array form serves both.
#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/fields.h"

namespace velmoran {

// Reads rows with the columns of TGenericPermListResponse minus one id column, picked by
// by_permsid. ListPerms calls it right after its list command's Get, so the rows come from that
// exchange. The flag must match the one the request was sent with, or rows are read by the wrong
// id column.
void TVelmoranTS3::ParsePermList(bool by_permsid, TGenericPermListResponse& response) {
  using R = TGenericPermListResponse;
  // A row names its permission by id or by name, as the request did.
  static constexpr auto kByID = detail::Without(detail::ColumnsOf<R>(), "permsid");
  // Computed once at compile time. With by_permsid true, "permid" is dropped so each row is keyed
  // by its permsid; kByID drops "permsid" instead.
  static constexpr auto kBySID = detail::Without(detail::ColumnsOf<R>(), "permid");
  // The reply is read while the connection lock taken by Lock() is held, so another thread's
  // exchange cannot replace the stored reply midway.
  const detail::Reply reply(*this, Lock());
  if (by_permsid)
    detail::FillRows(reply, response, kBySID);
  else
    detail::FillRows(reply, response, kByID);
}

void TVelmoranTS3::PermGet(std::int64_t permid, TPermGetResponse& response) {
  // Sends "permget" with a numeric permid and fills a single record from the reply. CheckError
  // also calls this to look up a failed permission's name.
  const auto reply = detail::Command(*this, "permget").Param("permid", permid).Get();
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::PermGetBySID(const std::string& permsid, TPermGetResponse& response) {
  // Same as PermGet, but the permission is named by its string id under the key "permsid".
  const auto reply = detail::Command(*this, "permget").Param("permsid", permsid).Get();
  detail::FillRecord(reply, response);
}

namespace {

using detail::Command;

// The value fields an add command sends after each permission id, in this order.
enum ValueField : unsigned { kValue = 1u << 0, kNegated = 1u << 1, kSkip = 1u << 2 };

// One row of kFamilies: the command words and target keys of a family, and the value fields its
// add command sends.
struct Family {
  // Only kServerGroupType has an empty list word, and no list method in this file passes that
  // family to ListPerms.
  std::string_view list;  // empty: the family has no list command
  std::string_view add;
  std::string_view del;
  // Targeted skips empty keys. So {"sgid"} takes exactly one target, and {"cid", "cldbid"} takes
  // two, sent in that order.
  std::array<std::string_view, 2> keys;  // target keys in the order they go out; unused ones empty
  // Compared bit by bit in Batch against which Values pointers are set. For example, kChannelGroup
  // has only kValue, so a caller must give permvalue alone.
  unsigned values;                       // ValueField bits sent by the add command
};

// Used directly as an index into kFamilies. The enumerator order must stay the same as the row
// order there.
enum FamilyId { kServerGroup, kServerGroupType, kChannelGroup, kChannel, kClient, kChannelClient };

// clang-format off
constexpr Family kFamilies[] = {
    // list command          add command               delete command            target keys        add sends
    {"servergrouppermlist",   "servergroupaddperm",     "servergroupdelperm",     {"sgid"},          kValue | kNegated | kSkip},
    {"",                      "servergroupautoaddperm", "servergroupautodelperm", {"sgtype"},        kValue | kNegated | kSkip},
    {"channelgrouppermlist",  "channelgroupaddperm",    "channelgroupdelperm",    {"cgid"},          kValue},
    {"channelpermlist",       "channeladdperm",         "channeldelperm",         {"cid"},           kValue},
    {"clientpermlist",        "clientaddperm",          "clientdelperm",          {"cldbid"},        kValue | kSkip},
    {"channelclientpermlist", "channelclientaddperm",   "channelclientdelperm",   {"cid", "cldbid"}, kValue},
};
// clang-format on

// The caller's value arrays; those the family does not send stay null.
struct Values {
  // A non-null pointer means the field is sent. Batch appends exactly the fields whose pointers
  // are set, after checking that they agree with the family's bits.
  const std::vector<std::int64_t>* permvalue = nullptr;
  const std::vector<bool>* permnegated = nullptr;
  const std::vector<bool>* permskip = nullptr;
};

using Targets = std::initializer_list<std::int64_t>;

// Wraps one value in a one-element vector so each single-permission overload can reuse its array
// form. For bool this yields std::vector<bool>, which the Values pointers expect.
template <class T>
std::vector<T> One(T value) {
  return {std::move(value)};
}

// A value array must be given exactly when the family sends its field, and be at least as long
// as the id array: a shorter one would be read past its end. Entries past the ids go unused.
template <class T>
void CheckValueArray(bool sent, const std::vector<T>* array, std::string_view name, std::size_t entries) {
  // Catches a wrong pairing of family and arrays. For example, passing permskip to a kChannel add
  // throws std::logic_error, because that family's bits lack kSkip.
  if (sent != (array != nullptr))
    throw std::logic_error("Permission family and value arrays disagree on " + std::string(name));
  // For 3 ids and 2 values this throws std::invalid_argument with "permvalue holds 2 entries for 3
  // permissions". An empty id list accepts any array length.
  if (array && array->size() < entries)
    throw std::invalid_argument(std::string(name) + " holds " + std::to_string(array->size()) + " entries for " +
                                std::to_string(entries) + " permissions");
}

// Turns a flag into the "1" or "0" that Batch sends for permnegated and permskip.
const char* Bit(bool value) { return value ? "1" : "0"; }

// The permission batch: "permid=1 permvalue=5|permid=2 permvalue=7", or "permsid=..." for
// string ids, with the value fields given by `fields`. Checks the arrays before anything is sent.
template <class Id>
std::string Batch(const TVelmoranTS3& c, const std::vector<Id>& ids, unsigned fields = 0, const Values& v = {}) {
  // All three checks run before any text is built, so a bad array throws before Targeted creates
  // the command object.
  CheckValueArray((fields & kValue) != 0, v.permvalue, "permvalue", ids.size());
  CheckValueArray((fields & kNegated) != 0, v.permnegated, "permnegated", ids.size());
  CheckValueArray((fields & kSkip) != 0, v.permskip, "permskip", ids.size());
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Chosen at compile time. String ids go out as permsid, and integer ids go out as permid in
    // decimal. Both pass through Escape.
    if constexpr (std::is_same_v<Id, std::string>)
      out.append("|permsid=").append(c.Escape(ids[i]));
    else
      out.append("|permid=").append(c.Escape(detail::Decimal(ids[i])));
    // Value fields follow the id in a fixed order: permvalue, permnegated, then permskip. Each is
    // indexed by the same i as the id, which the length checks above keep in range.
    if (v.permvalue) out.append(" permvalue=").append(c.Escape(detail::Decimal((*v.permvalue)[i])));
    if (v.permnegated) out.append(" permnegated=").append(c.Escape(Bit((*v.permnegated)[i])));
    if (v.permskip) out.append(" permskip=").append(c.Escape(Bit((*v.permskip)[i])));
  }
  // Every entry starts with '|', so removing the first one joins them. For ids {1,2} and values
  // {5,7}, "|permid=1 permvalue=5|permid=2 permvalue=7" loses its leading bar. With no ids the
  // string stays empty.
  if (!out.empty()) out.erase(0, 1);
  return out;
}

// The command word and one parameter per target key.
Command Targeted(TVelmoranTS3& c, std::string_view word, const std::array<std::string_view, 2>& keys, Targets targets) {
  // Builds the command word followed by one parameter per non-empty key, pairing keys with targets
  // in order. For the channel-client family with {cid, cldbid}, that gives cid first, then cldbid.
  Command command(c, word);
  const std::int64_t* target = targets.begin();
  for (const std::string_view key : keys) {
    if (key.empty()) continue;
    // More keys than targets is a programming error. For example, giving the channel-client family
    // only {cid} throws here on "cldbid".
    if (target == targets.end()) throw std::logic_error("Missing target for " + std::string(key));
    command.Param(key, *target++);
  }
  // Leftover targets are also rejected. kNoTargets, whose keys are both empty, accepts only an
  // empty target list.
  if (target != targets.end()) throw std::logic_error("Too many targets for " + std::string(word));
  return command;
}

// The command word, its targets, one blank and the batch (an empty batch leaves the blank).
template <class Id>
Command BatchCommand(TVelmoranTS3& c, std::string_view word, const std::array<std::string_view, 2>& keys,
                     Targets targets, const std::vector<Id>& ids, unsigned fields = 0, const Values& values = {}) {
  // The batch is built before the command, so a value array that fails its check throws before
  // anything is assembled.
  const std::string batch = Batch(c, ids, fields, values);
  Command command = Targeted(c, word, keys, targets);
  // Raw appends text as given. The batch's pieces were already escaped one by one in Batch, and
  // the bars and blanks between them must stay structural.
  command.Raw(" ").Raw(batch);
  return command;
}

void ListPerms(TVelmoranTS3& c, FamilyId family, Targets targets, bool by_permsid, TGenericPermListResponse& response) {
  const Family& f = kFamilies[family];
  // by_permsid is passed as the "permsid" option, so the server names each row's permission the
  // same way ParsePermList will then read it.
  const auto reply = Targeted(c, f.list, f.keys, targets).Option("permsid", by_permsid).Get();
  c.ParsePermList(by_permsid, response);
}

template <class Id>
void AddPerms(TVelmoranTS3& c, FamilyId family, Targets targets, const std::vector<Id>& ids, const Values& values) {
  const Family& f = kFamilies[family];
  // The family's value bits and the caller's Values go to Batch together, so a mismatch or a short
  // array throws before the command runs.
  BatchCommand(c, f.add, f.keys, targets, ids, f.values, values).Run();
}

template <class Id>
void DelPerms(TVelmoranTS3& c, FamilyId family, Targets targets, const std::vector<Id>& ids) {
  const Family& f = kFamilies[family];
  // No fields and no Values are passed, so only the ids go out. Every pointer is null and all
  // checks pass for any family.
  BatchCommand(c, f.del, f.keys, targets, ids).Run();
}

}  // namespace

// ---- Server groups ----

void TVelmoranTS3::ServerGroupPermList(std::int64_t sgid, bool by_permsid, TGenericPermListResponse& response) {
  ListPerms(*this, kServerGroup, {sgid}, by_permsid, response);
}
void TVelmoranTS3::ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::int64_t>& permid,
                                      const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated,
                                      const std::vector<bool>& permskip) {
  // The server group family sends all three value fields, so every pointer is set. Each array must
  // hold at least as many entries as permid.
  AddPerms(*this, kServerGroup, {sgid}, permid, {&permvalue, &permnegated, &permskip});
}
void TVelmoranTS3::ServerGroupAddPermBySID(std::int64_t sgid, const std::vector<std::string>& permsid,
                                           const std::vector<std::int64_t>& permvalue,
                                           const std::vector<bool>& permnegated, const std::vector<bool>& permskip) {
  AddPerms(*this, kServerGroup, {sgid}, permsid, {&permvalue, &permnegated, &permskip});
}
void TVelmoranTS3::ServerGroupAddPerm(std::int64_t sgid, std::int64_t permid, std::int64_t permvalue, bool permnegated,
                                      bool permskip) {
  // Each scalar becomes a one-element vector, so the length checks always pass. Only the family's
  // field bits decide which values are sent.
  ServerGroupAddPerm(sgid, One(permid), One(permvalue), One(permnegated), One(permskip));
}
void TVelmoranTS3::ServerGroupAddPermBySID(std::int64_t sgid, const std::string& permsid, std::int64_t permvalue,
                                           bool permnegated, bool permskip) {
  ServerGroupAddPermBySID(sgid, One(permsid), One(permvalue), One(permnegated), One(permskip));
}
void TVelmoranTS3::ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::int64_t>& permid) {
  DelPerms(*this, kServerGroup, {sgid}, permid);
}
void TVelmoranTS3::ServerGroupDelPermBySID(std::int64_t sgid, const std::vector<std::string>& permsid) {
  DelPerms(*this, kServerGroup, {sgid}, permsid);
}
void TVelmoranTS3::ServerGroupDelPerm(std::int64_t sgid, std::int64_t permid) { ServerGroupDelPerm(sgid, One(permid)); }
void TVelmoranTS3::ServerGroupDelPermBySID(std::int64_t sgid, const std::string& permsid) {
  ServerGroupDelPermBySID(sgid, One(permsid));
}

// ---- Server group types (auto-permissions) ----

void TVelmoranTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permid,
                                          const std::vector<std::int64_t>& permvalue,
                                          const std::vector<bool>& permnegated, const std::vector<bool>& permskip) {
  // sgtype is widened from std::uint8_t into the std::int64_t target list and goes out under the
  // family's "sgtype" key.
  AddPerms(*this, kServerGroupType, {sgtype}, permid, {&permvalue, &permnegated, &permskip});
}
void TVelmoranTS3::ServerGroupAutoAddPermBySID(std::uint8_t sgtype, const std::vector<std::string>& permsid,
                                               const std::vector<std::int64_t>& permvalue,
                                               const std::vector<bool>& permnegated,
                                               const std::vector<bool>& permskip) {
  AddPerms(*this, kServerGroupType, {sgtype}, permsid, {&permvalue, &permnegated, &permskip});
}
void TVelmoranTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, std::int64_t permid, std::int64_t permvalue,
                                          bool permnegated, bool permskip) {
  // Scalars are wrapped just as in the server group overload, and all four values are sent.
  ServerGroupAutoAddPerm(sgtype, One(permid), One(permvalue), One(permnegated), One(permskip));
}
void TVelmoranTS3::ServerGroupAutoAddPermBySID(std::uint8_t sgtype, const std::string& permsid, std::int64_t permvalue,
                                               bool permnegated, bool permskip) {
  ServerGroupAutoAddPermBySID(sgtype, One(permsid), One(permvalue), One(permnegated), One(permskip));
}
void TVelmoranTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permid) {
  // The auto family's delete sends sgtype followed by the ids, with no value fields.
  DelPerms(*this, kServerGroupType, {sgtype}, permid);
}
void TVelmoranTS3::ServerGroupAutoDelPermBySID(std::uint8_t sgtype, const std::vector<std::string>& permsid) {
  DelPerms(*this, kServerGroupType, {sgtype}, permsid);
}
void TVelmoranTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, std::int64_t permid) {
  ServerGroupAutoDelPerm(sgtype, One(permid));
}
void TVelmoranTS3::ServerGroupAutoDelPermBySID(std::uint8_t sgtype, const std::string& permsid) {
  ServerGroupAutoDelPermBySID(sgtype, One(permsid));
}

// ---- Channel groups ----

void TVelmoranTS3::ChannelGroupPermList(std::int64_t cgid, bool by_permsid, TGenericPermListResponse& response) {
  ListPerms(*this, kChannelGroup, {cgid}, by_permsid, response);
}
void TVelmoranTS3::ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::int64_t>& permid,
                                       const std::vector<std::int64_t>& permvalue) {
  // The designated initializer leaves permnegated and permskip null, which matches this family's
  // kValue-only bits.
  AddPerms(*this, kChannelGroup, {cgid}, permid, {.permvalue = &permvalue});
}
void TVelmoranTS3::ChannelGroupAddPermBySID(std::int64_t cgid, const std::vector<std::string>& permsid,
                                            const std::vector<std::int64_t>& permvalue) {
  AddPerms(*this, kChannelGroup, {cgid}, permsid, {.permvalue = &permvalue});
}
void TVelmoranTS3::ChannelGroupAddPerm(std::int64_t cgid, std::int64_t permid, std::int64_t permvalue) {
  ChannelGroupAddPerm(cgid, One(permid), One(permvalue));
}
void TVelmoranTS3::ChannelGroupAddPermBySID(std::int64_t cgid, const std::string& permsid, std::int64_t permvalue) {
  ChannelGroupAddPermBySID(cgid, One(permsid), One(permvalue));
}
void TVelmoranTS3::ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::int64_t>& permid) {
  DelPerms(*this, kChannelGroup, {cgid}, permid);
}
void TVelmoranTS3::ChannelGroupDelPermBySID(std::int64_t cgid, const std::vector<std::string>& permsid) {
  DelPerms(*this, kChannelGroup, {cgid}, permsid);
}
void TVelmoranTS3::ChannelGroupDelPerm(std::int64_t cgid, std::int64_t permid) {
  ChannelGroupDelPerm(cgid, One(permid));
}
void TVelmoranTS3::ChannelGroupDelPermBySID(std::int64_t cgid, const std::string& permsid) {
  ChannelGroupDelPermBySID(cgid, One(permsid));
}

// ---- Channels ----

void TVelmoranTS3::ChannelPermList(std::int64_t cid, bool by_permsid, TGenericPermListResponse& response) {
  ListPerms(*this, kChannel, {cid}, by_permsid, response);
}
void TVelmoranTS3::ChannelAddPerm(std::int64_t cid, const std::vector<std::int64_t>& permid,
                                  const std::vector<std::int64_t>& permvalue) {
  // Channels send permvalue only; the other two pointers stay null.
  AddPerms(*this, kChannel, {cid}, permid, {.permvalue = &permvalue});
}
void TVelmoranTS3::ChannelAddPermBySID(std::int64_t cid, const std::vector<std::string>& permsid,
                                       const std::vector<std::int64_t>& permvalue) {
  AddPerms(*this, kChannel, {cid}, permsid, {.permvalue = &permvalue});
}
void TVelmoranTS3::ChannelAddPerm(std::int64_t cid, std::int64_t permid, std::int64_t permvalue) {
  ChannelAddPerm(cid, One(permid), One(permvalue));
}
void TVelmoranTS3::ChannelAddPermBySID(std::int64_t cid, const std::string& permsid, std::int64_t permvalue) {
  ChannelAddPermBySID(cid, One(permsid), One(permvalue));
}
void TVelmoranTS3::ChannelDelPerm(std::int64_t cid, const std::vector<std::int64_t>& permid) {
  DelPerms(*this, kChannel, {cid}, permid);
}
void TVelmoranTS3::ChannelDelPermBySID(std::int64_t cid, const std::vector<std::string>& permsid) {
  DelPerms(*this, kChannel, {cid}, permsid);
}
void TVelmoranTS3::ChannelDelPerm(std::int64_t cid, std::int64_t permid) { ChannelDelPerm(cid, One(permid)); }
void TVelmoranTS3::ChannelDelPermBySID(std::int64_t cid, const std::string& permsid) {
  ChannelDelPermBySID(cid, One(permsid));
}

// ---- Clients (client database) ----

void TVelmoranTS3::ClientPermList(std::int64_t cldbid, bool by_permsid, TGenericPermListResponse& response) {
  ListPerms(*this, kClient, {cldbid}, by_permsid, response);
}
void TVelmoranTS3::ClientAddPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permid,
                                 const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permskip) {
  // Clients send permvalue and permskip but not permnegated, matching kValue | kSkip in kFamilies.
  AddPerms(*this, kClient, {cldbid}, permid, {.permvalue = &permvalue, .permskip = &permskip});
}
void TVelmoranTS3::ClientAddPermBySID(std::int64_t cldbid, const std::vector<std::string>& permsid,
                                      const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permskip) {
  AddPerms(*this, kClient, {cldbid}, permsid, {.permvalue = &permvalue, .permskip = &permskip});
}
void TVelmoranTS3::ClientAddPerm(std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue, bool permskip) {
  // Three one-element vectors go to the array form, and permskip is sent as "1" or "0".
  ClientAddPerm(cldbid, One(permid), One(permvalue), One(permskip));
}
void TVelmoranTS3::ClientAddPermBySID(std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue,
                                      bool permskip) {
  ClientAddPermBySID(cldbid, One(permsid), One(permvalue), One(permskip));
}
void TVelmoranTS3::ClientDelPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permid) {
  DelPerms(*this, kClient, {cldbid}, permid);
}
void TVelmoranTS3::ClientDelPermBySID(std::int64_t cldbid, const std::vector<std::string>& permsid) {
  DelPerms(*this, kClient, {cldbid}, permsid);
}
void TVelmoranTS3::ClientDelPerm(std::int64_t cldbid, std::int64_t permid) { ClientDelPerm(cldbid, One(permid)); }
void TVelmoranTS3::ClientDelPermBySID(std::int64_t cldbid, const std::string& permsid) {
  ClientDelPermBySID(cldbid, One(permsid));
}

// ---- Clients within a channel ----

void TVelmoranTS3::ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, bool by_permsid,
                                         TGenericPermListResponse& response) {
  // The targets follow the family's key order, cid then cldbid. Swapping them would send each
  // value under the other key.
  ListPerms(*this, kChannelClient, {cid, cldbid}, by_permsid, response);
}
void TVelmoranTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid,
                                        const std::vector<std::int64_t>& permvalue) {
  // Two targets come before the batch. Only permvalue is sent per permission.
  AddPerms(*this, kChannelClient, {cid, cldbid}, permid, {.permvalue = &permvalue});
}
void TVelmoranTS3::ChannelClientAddPermBySID(std::int64_t cid, std::int64_t cldbid,
                                             const std::vector<std::string>& permsid,
                                             const std::vector<std::int64_t>& permvalue) {
  AddPerms(*this, kChannelClient, {cid, cldbid}, permsid, {.permvalue = &permvalue});
}
void TVelmoranTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid,
                                        std::int64_t permvalue) {
  ChannelClientAddPerm(cid, cldbid, One(permid), One(permvalue));
}
void TVelmoranTS3::ChannelClientAddPermBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid,
                                             std::int64_t permvalue) {
  ChannelClientAddPermBySID(cid, cldbid, One(permsid), One(permvalue));
}
void TVelmoranTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid,
                                        const std::vector<std::int64_t>& permid) {
  DelPerms(*this, kChannelClient, {cid, cldbid}, permid);
}
void TVelmoranTS3::ChannelClientDelPermBySID(std::int64_t cid, std::int64_t cldbid,
                                             const std::vector<std::string>& permsid) {
  DelPerms(*this, kChannelClient, {cid, cldbid}, permsid);
}
void TVelmoranTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid) {
  ChannelClientDelPerm(cid, cldbid, One(permid));
}
void TVelmoranTS3::ChannelClientDelPermBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid) {
  ChannelClientDelPermBySID(cid, cldbid, One(permsid));
}

// ---- Permission catalogue ----

namespace {

using PL = TPermissionListResponse;
// The catalogue's permission rows use every column except group_id_end, and the group rows use
// only that column. PermissionList fills each part with its own set.
constexpr auto kPermissionColumns = detail::Without(detail::ColumnsOf<PL>(), "group_id_end");
constexpr auto kGroupColumns = detail::Only(detail::ColumnsOf<PL>(), "group_id_end");

// Both keys are empty, so Targeted adds no parameter and accepts only an empty target list.
constexpr std::array<std::string_view, 2> kNoTargets{};
// The same two keys in the same order as the channel-client family, giving "cid=… cldbid=…" before
// the batch.
constexpr std::array<std::string_view, 2> kOverviewTargets{"cid", "cldbid"};

template <class Id>
void Overview(TVelmoranTS3& c, std::int64_t cid, std::int64_t cldbid, const std::vector<Id>& ids,
              TPermOverviewResponse& response) {
  // The ids go out with no value fields after cid and cldbid, and the result is filled as a list.
  const auto reply = BatchCommand(c, "permoverview", kOverviewTargets, {cid, cldbid}, ids).Get();
  detail::FillList(reply, response);
}

template <class Id>
void Find(TVelmoranTS3& c, const std::vector<Id>& ids, TPermFindResponse& response) {
  // permfind takes no targets: only the command word, a blank and the id batch.
  const auto reply = BatchCommand(c, "permfind", kNoTargets, {}, ids).Get();
  detail::FillList(reply, response);
}

}  // namespace

void TVelmoranTS3::PermissionList(bool new_format, TPermissionListResponse& response) {
  // new_format is passed as the "new" option of permissionlist.
  const auto reply = Command(*this, "permissionlist").Option("new", new_format).Get();
  // Only the run of group rows at the very front counts; a later one is a permission row.
  std::string copy;
  // The returned view may refer to copy, which stays alive until both FillRows calls have read
  // from it.
  const std::string_view line = reply.DataLineInPlace(copy);
  std::size_t split = 0;
  // Skips each leading entry that starts with group_id_end by moving past its next '|'. For
  // "group_id_end=5|group_id_end=10|permid=1 …", the first bar is at index 14 so split becomes 15;
  // the next is at 30 so split becomes 31, where "permid" stops the loop.
  while (split < line.size() && line.substr(split).starts_with("group_id_end")) {
    const std::size_t bar = line.find('|', split);
    // If no bar follows, the rest of the line is a group entry and split reaches the end, leaving
    // an empty permission part.
    split = bar == std::string_view::npos ? line.size() : bar + 1;
  }
  // Permission rows are filled first, from the part after the last leading group entry. Group rows
  // are filled next, from the prefix.
  detail::FillRows(*this, line.substr(split), response, kPermissionColumns);
  detail::FillRows(*this, line.substr(0, split), response, kGroupColumns);
}

void TVelmoranTS3::PermIDGetByName(const std::vector<std::string>& permsid, TPermIDGetByNameResponse& response) {
  // Sends the names with no targets and fills a list. The array's order is the order in which the
  // names go out.
  const auto reply = BatchCommand(*this, "permidgetbyname", kNoTargets, {}, permsid).Get();
  detail::FillList(reply, response);
}
void TVelmoranTS3::PermIDGetByName(const std::string& permsid, TPermIDGetByNameResponse& response) {
  // A single name goes through the array form as a one-element vector.
  PermIDGetByName(One(permsid), response);
}

void TVelmoranTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid,
                                TPermOverviewResponse& response) {
  // Integer ids go out as permid after cid and cldbid.
  Overview(*this, cid, cldbid, permid, response);
}
void TVelmoranTS3::PermOverviewBySID(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsid,
                                     TPermOverviewResponse& response) {
  // The same overview, with the permissions named by permsid.
  Overview(*this, cid, cldbid, permsid, response);
}
void TVelmoranTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, std::int64_t permid,
                                TPermOverviewResponse& response) {
  PermOverview(cid, cldbid, One(permid), response);
}
void TVelmoranTS3::PermOverviewBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid,
                                     TPermOverviewResponse& response) {
  PermOverviewBySID(cid, cldbid, One(permsid), response);
}
// permid 0 asks for the overview of every permission.
void TVelmoranTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, TPermOverviewResponse& response) {
  // A one-element vector holding 0 goes through the array form, just as the other
  // single-permission overloads do.
  PermOverview(cid, cldbid, std::vector<std::int64_t>{0}, response);
}

void TVelmoranTS3::PermFind(const std::vector<std::int64_t>& permid, TPermFindResponse& response) {
  // permfind with numeric ids; each id becomes one "permid=" entry in the batch.
  Find(*this, permid, response);
}
void TVelmoranTS3::PermFindBySID(const std::vector<std::string>& permsid, TPermFindResponse& response) {
  // permfind with string ids; each name becomes one "permsid=" entry.
  Find(*this, permsid, response);
}
void TVelmoranTS3::PermFind(std::int64_t permid, TPermFindResponse& response) { PermFind(One(permid), response); }
void TVelmoranTS3::PermFindBySID(const std::string& permsid, TPermFindResponse& response) {
  PermFindBySID(One(permsid), response);
}

void TVelmoranTS3::PermReset(std::string& token) {
  const auto reply = Command(*this, "permreset").Get();
  // token is overwritten with the reply's "token" value.
  token = reply.Text("token");
}

// The options forms call the Boolean forms through their virtual members, so that an override
// of a Boolean form serves both.

void TVelmoranTS3::PermissionList(const TPermissionListOptions& options, TPermissionListResponse& response) {
  // The options' new_ field selects the format that the Boolean form sends as the "new" option.
  PermissionList(options.new_, response);
}

void TVelmoranTS3::ServerGroupPermList(std::int64_t sgid, const TPermListOptions& options,
                                       TGenericPermListResponse& response) {
  // options.permsid decides both the request option and the id column that ParsePermList reads.
  ServerGroupPermList(sgid, options.permsid, response);
}

void TVelmoranTS3::ChannelGroupPermList(std::int64_t cgid, const TPermListOptions& options,
                                        TGenericPermListResponse& response) {
  ChannelGroupPermList(cgid, options.permsid, response);
}

void TVelmoranTS3::ChannelPermList(std::int64_t cid, const TPermListOptions& options,
                                   TGenericPermListResponse& response) {
  ChannelPermList(cid, options.permsid, response);
}

void TVelmoranTS3::ClientPermList(std::int64_t cldbid, const TPermListOptions& options,
                                  TGenericPermListResponse& response) {
  ClientPermList(cldbid, options.permsid, response);
}

void TVelmoranTS3::ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, const TPermListOptions& options,
                                         TGenericPermListResponse& response) {
  // Both targets are forwarded unchanged, cid then cldbid, to the Boolean form.
  ChannelClientPermList(cid, cldbid, options.permsid, response);
}

}  // namespace velmoran
