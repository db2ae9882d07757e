// Walking the rows of list records: the row count of every list record, columns that were not
// filled, and columns left from an earlier call on the same record.
#include <gtest/gtest.h>
#include <velmoran/VelmoranTS3A.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::Session;
using Texts = std::vector<std::string>;

static_assert(std::forward_iterator<TRowRange::iterator>);

// Rows of the clients A, B and C (always-filled keys, and the uid for -uid).
const char kThreeClients[] =
    "clid=1 cid=1 client_database_id=11 client_nickname=A client_type=0 client_unique_identifier=uA|"
    "clid=2 cid=1 client_database_id=12 client_nickname=B client_type=0 client_unique_identifier=uB|"
    "clid=3 cid=1 client_database_id=13 client_nickname=C client_type=1 client_unique_identifier=uC";
const char kTwoClients[] =
    "clid=7 cid=2 client_database_id=17 client_nickname=X client_type=0|"
    "clid=8 cid=2 client_database_id=18 client_nickname=Y client_type=0";

// Every list record's rows are counted by a column its command fills whatever the options:
// with every option off (by string id for the permission lists, which leaves permid alone),
// a reply of two rows gives two rows.
TEST(Rows, EveryListRecordCountsTheRowsOfTheLastCall) {
  Session s;
  s.server.Default(DataReply("x=1|x=2"));
  TVelmoranTS3& c = s.c;
  struct Case {
    const char* command;
    std::function<std::size_t()> rows;  // runs the command into a fresh record, returns RowCount
  };
  // The record type follows from the method; RowCount needs it to be a list record.
  const auto rows_of = [](auto record, auto&& fill) {
    fill(record);
    return RowCount(record);
  };
  const Case cases[] = {
      {"bindinglist", [&] { return rows_of(TBindingListResponse{}, [&](auto& r) { c.BindingList(r); }); }},
      {"serverlist", [&] { return rows_of(TServerListResponse{}, [&](auto& r) { c.ServerList({}, r); }); }},
      {"serveridgetbyport",
       [&] { return rows_of(TServerIDGetByPortResponse{}, [&](auto& r) { c.ServerIDGetByPort(9987, r); }); }},
      {"servertemppasswordlist",
       [&] { return rows_of(TServerTempPasswordListResponse{}, [&](auto& r) { c.ServerTempPasswordList(r); }); }},
      {"logview", [&] { return rows_of(TLogViewResponse{}, [&](auto& r) { c.LogView(10, r); }); }},
      {"logview lines",
       [&] { return rows_of(TLogView301Response{}, [&](auto& r) { c.LogView301(10, false, false, 0, r); }); }},
      {"clientlist", [&] { return rows_of(TClientListResponse{}, [&](auto& r) { c.ClientList({}, r); }); }},
      {"clientdblist", [&] { return rows_of(TClientDBListResponse{}, [&](auto& r) { c.ClientDBList(0, 5, {}, r); }); }},
      {"clientdbfind", [&] { return rows_of(TClientDBFindResponse{}, [&](auto& r) { c.ClientDBFind("a", {}, r); }); }},
      {"clientgetids", [&] { return rows_of(TClientGetIDsResponse{}, [&](auto& r) { c.ClientGetIDs("u", r); }); }},
      {"channellist", [&] { return rows_of(TChannelListResponse{}, [&](auto& r) { c.ChannelList({}, r); }); }},
      {"channelfind", [&] { return rows_of(TChannelFindResponse{}, [&](auto& r) { c.ChannelFind("a", r); }); }},
      {"servergrouplist", [&] { return rows_of(TServerGroupListResponse{}, [&](auto& r) { c.ServerGroupList(r); }); }},
      {"servergroupclientlist",
       [&] { return rows_of(TServerGroupClientListResponse{}, [&](auto& r) { c.ServerGroupClientList(6, {}, r); }); }},
      {"servergroupsbyclientid",
       [&] { return rows_of(TServerGroupsByClientIDResponse{}, [&](auto& r) { c.ServerGroupsByClientID(1, r); }); }},
      {"channelgrouplist",
       [&] { return rows_of(TChannelGroupListResponse{}, [&](auto& r) { c.ChannelGroupList(r); }); }},
      {"channelgroupclientlist",
       [&] { return rows_of(TChannelGroupClientListResponse{}, [&](auto& r) { c.ChannelGroupClientList(r); }); }},
      {"channelpermlist -permsid",
       [&] {
         return rows_of(TGenericPermListResponse{}, [&](auto& r) { c.ChannelPermList(1, {.permsid = true}, r); });
       }},
      {"permissionlist", [&] { return rows_of(TPermissionListResponse{}, [&](auto& r) { c.PermissionList({}, r); }); }},
      {"permidgetbyname",
       [&] { return rows_of(TPermIDGetByNameResponse{}, [&](auto& r) { c.PermIDGetByName("b_x", r); }); }},
      {"permoverview", [&] { return rows_of(TPermOverviewResponse{}, [&](auto& r) { c.PermOverview(1, 2, r); }); }},
      {"permfind", [&] { return rows_of(TPermFindResponse{}, [&](auto& r) { c.PermFind(5, r); }); }},
      {"privilegekeylist",
       [&] { return rows_of(TPrivelegeKeyListResponse{}, [&](auto& r) { c.PrivilegeKeyList(r); }); }},
      {"messagelist", [&] { return rows_of(TMessageListResponse{}, [&](auto& r) { c.MessageList(r); }); }},
      {"complainlist", [&] { return rows_of(TComplainListResponse{}, [&](auto& r) { c.ComplainList(r); }); }},
      {"banlist", [&] { return rows_of(TBanListResponse{}, [&](auto& r) { c.BanList(r); }); }},
      {"ftlist", [&] { return rows_of(TFtListResponse{}, [&](auto& r) { c.FtList(r); }); }},
      {"ftgetfilelist",
       [&] { return rows_of(TFtGetFileListResponse{}, [&](auto& r) { c.FtGetFileList(1, "/", r); }); }},
      {"ftgetfileinfo",
       [&] { return rows_of(TFtGetFileInfoResponse{}, [&](auto& r) { c.FtGetFileInfo(1, "/a", r); }); }},
      {"customsearch", [&] { return rows_of(TCustomSearchResponse{}, [&](auto& r) { c.CustomSearch("i", "p", r); }); }},
      {"custominfo", [&] { return rows_of(TCustomInfoResponse{}, [&](auto& r) { c.CustomInfo(1, r); }); }},
  };
  for (const Case& k : cases) EXPECT_EQ(k.rows(), 2u) << k.command;
}

TEST(Rows, PermissionListCountsThePermissionRowsNotTheGroupRows) {
  Session s;
  s.server.Default(DataReply("group_id_end=5|group_id_end=9|permid=1 permname=a|permid=2 permname=b|permid=3"));
  TPermissionListResponse r;
  s.c.PermissionList({.new_ = true}, r);
  EXPECT_EQ(RowCount(r), 3u);
  EXPECT_EQ(r.group_id_end.size(), 2u);
  EXPECT_FALSE(Filled(r, r.group_id_end));  // a length of its own: walk it by index
}

TEST(Rows, AFreshRecordHasNoRows) {
  const TClientListResponse r;
  EXPECT_EQ(RowCount(r), 0u);
  EXPECT_EQ(EachRow(r).begin(), EachRow(r).end());
  EXPECT_EQ(At(r.clid, 0), -1);
  EXPECT_EQ(At(r.client_nickname, 3), "");
}

// What a column without an element reads, by element type: what a key the reply lacks reads.
TEST(Rows, MissingElementsReadLikeMissingKeys) {
  const TClientListResponse clients;
  const TChannelListResponse channels;
  const TServerListResponse servers;
  const TFtListResponse transfers;
  const std::vector<std::uint64_t> unsigned_column;
  const TRow row(0, 1);  // row 0 of one, against columns of another length
  EXPECT_EQ(At(clients.client_talk_power, 0), -1);
  EXPECT_EQ(row.At(clients.client_talk_power), -1);
  EXPECT_EQ(At(channels.channel_codec, 0), 255);
  EXPECT_EQ(row.At(channels.channel_codec), 255);
  EXPECT_EQ(At(servers.virtualserver_port, 0), 65535);
  EXPECT_EQ(row.At(servers.virtualserver_port), 65535);
  EXPECT_EQ(At(transfers.current_speed, 0), -1.0);
  EXPECT_EQ(row.At(transfers.current_speed), -1.0);
  EXPECT_FALSE(At(clients.client_away, 0));
  EXPECT_FALSE(row.At(clients.client_away));
  EXPECT_EQ(At(clients.client_away_message, 0), "");
  EXPECT_EQ(row.At(clients.client_away_message), "");
  EXPECT_TRUE(At(clients.client_servergroups, 0).empty());
  EXPECT_TRUE(row.At(clients.client_servergroups).empty());
  EXPECT_EQ(At(unsigned_column, 0), 0u);
  EXPECT_FALSE(TRow(5, 3).At(std::vector<bool>{true, true, true}));  // an index past the rows
}

TEST(Rows, ColumnsOfOptionsNotAskedForReadAsMissing) {
  Session s;
  s.server.On("clientlist", DataReply(kThreeClients));
  TClientListResponse clients;
  s.c.ClientList({}, clients);  // the reply carries the uid, but it was not asked for

  ASSERT_EQ(RowCount(clients), 3u);
  EXPECT_TRUE(Filled(clients, clients.client_nickname));
  EXPECT_FALSE(Filled(clients, clients.client_unique_identifier));
  Texts nicknames, uids;
  std::vector<std::size_t> indexes;
  for (const TRow row : EachRow(clients)) {
    indexes.push_back(row.Index());
    nicknames.push_back(row.At(clients.client_nickname));
    uids.push_back(row.At(clients.client_unique_identifier));
    EXPECT_EQ(row.At(clients.client_idle_time), -1);
  }
  EXPECT_EQ(indexes, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(nicknames, (Texts{"A", "B", "C"}));
  EXPECT_EQ(uids, (Texts{"", "", ""}));
  EXPECT_TRUE(At(clients.client_type, 2));
  EXPECT_EQ(At(clients.clid, 3), -1);  // past the last row
}

// A record used again: the row count is that of the last call, and a column it did not fill
// (longer or shorter, left from the call before) reads as missing through TRow::At. At by index
// reads it as it stands, within its own length.
TEST(Rows, ColumnsLeftFromAnEarlierCallReadAsMissing) {
  Session s;
  s.server.Queue(DataReply(kThreeClients));
  s.server.Queue(DataReply(kTwoClients));
  s.server.Queue(DataReply("clid=1 client_unique_identifier=uA"));
  s.server.Queue(DataReply(kThreeClients));
  TClientListResponse clients;

  s.c.ClientList({.uid = true}, clients);
  ASSERT_EQ(clients.client_unique_identifier.size(), 3u);
  s.c.ClientList({}, clients);  // two rows; the three uids stay
  ASSERT_EQ(RowCount(clients), 2u);
  EXPECT_FALSE(Filled(clients, clients.client_unique_identifier));
  Texts uids, nicknames;
  for (const TRow row : EachRow(clients)) {
    uids.push_back(row.At(clients.client_unique_identifier));
    nicknames.push_back(row.At(clients.client_nickname));
  }
  EXPECT_EQ(uids, (Texts{"", ""}));
  EXPECT_EQ(nicknames, (Texts{"X", "Y"}));
  EXPECT_EQ(At(clients.client_unique_identifier, 0), "uA");  // stale, read as it stands

  s.c.ClientList({.uid = true}, clients);  // one row with its uid
  s.c.ClientList({}, clients);             // three rows; one stale uid
  ASSERT_EQ(RowCount(clients), 3u);
  for (const TRow row : EachRow(clients)) EXPECT_EQ(row.At(clients.client_unique_identifier), "");
  EXPECT_EQ(At(clients.client_unique_identifier, 2), "");  // past its own end
}

}  // namespace
}  // namespace velmoran
