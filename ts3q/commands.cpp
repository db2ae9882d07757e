/*
 * Builds the ts3q command line on a CLI11 app and runs what it chose. Each subcommand's action
 * goes into `actions`, keyed by the subcommand's pointer. Its options bind to fields of heap
 * objects that the action lambdas capture by shared_ptr, so parsing fills those fields and the
 * action reads them later. Several subcommands share one such object, which works because only one
 * subcommand runs per invocation. Results become a Table and go through Show. The file also builds
 * completion word lists, sends query commands typed by the user as they are, and rewrites
 * single-dash words that follow a known subcommand before parsing.
 */
#include "commands.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <velmoran/text.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "settings.h"

namespace ts3q {

namespace {

// One entry of kCommandWords: a query command's name and its option words, separated by
// whitespace. QueryCommandWords splits the words apart.
struct CommandWords {
  std::string_view name;
  std::string_view words;
};
#include "command_words.inc"

// Converts any response record to a table and hands it to Show. In raw format Show prints the
// connection's reply lines instead, so the record itself is not used.
template <class R>
void ShowRecord(Session& s, const R& record) {
  Show(s, TableFromRecord(record));
}

// A subcommand whose action fills one record with a call of the library.
template <class R, class Call>
CLI::App* RecordCommand(CLI::App& parent, Actions& actions, const std::string& name, const std::string& help,
                        Call call) {
  // The action default-constructs a fresh R on each run, lets `call` fill it through the session's
  // connection, then shows it. `sub` is returned so the caller can add options bound to the state
  // that `call` captured.
  CLI::App* sub = parent.add_subcommand(name, help);
  actions[sub] = [call](Session& s) {
    R record;
    call(*s.ts3, record);
    ShowRecord(s, record);
  };
  return sub;
}

// The progress bar of a file transfer, on standard error.
velmoran::TFtProgressFunction ProgressBar(const Session& s, const std::string& name) {
  // With progress off this returns an empty function object, which goes into the transfer options
  // as is.
  if (!s.progress) return {};
  // `last` starts at the clock's epoch, so the first call always draws. After that the bar is
  // redrawn at most every 100 ms, but the final call (done == total) is always drawn. The callback
  // always returns true.
  return [name, last = std::chrono::steady_clock::time_point{}](std::int64_t done, std::int64_t total) mutable {
    const auto now = std::chrono::steady_clock::now();
    if (done != total && now - last < std::chrono::milliseconds(100)) return true;
    last = now;
    constexpr int kBar = 30;
    // Example: total 1000 and done 250 give 250*30/1000 = 7 '#' and 23 spaces. A total of 0 shows
    // a full bar.
    const int filled = total > 0 ? static_cast<int>(done * kBar / total) : kBar;
    std::fprintf(stderr, "\r%s [%s%s] %lld/%lld bytes", name.c_str(), std::string(filled, '#').c_str(),
                 std::string(kBar - filled, ' ').c_str(), static_cast<long long>(done), static_cast<long long>(total));
    // Each redraw starts with '\r' and so overwrites the same line. Only completion ends that
    // line.
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
    return true;
  };
}

// A path of "-" prints the text to standard output and creates no file. Every other path gets the
// text followed by one newline.
void WriteNewFile(const std::string& path, const std::string& text, bool force) {
  if (path == "-") {
    std::cout << text << '\n';
    return;
  }
#ifndef _WIN32
  // A snapshot holds the server's secrets: owner only, and never through a link someone planted.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path + (force ? "" : " (it may exist already: add --force)"));
  const std::string body = text + "\n";
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop continues from where the last write
  // stopped. A return of 0 counts as a failure so the loop cannot spin.
  while (written < body.size()) {
    const ssize_t n = ::write(fd, body.data() + written, body.size() - written);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    written += static_cast<std::size_t>(n);
  }
  // A failing close is reported like a failing write, so the caller never mistakes an unsaved file
  // for a saved one.
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !(out << text << '\n')) throw std::runtime_error("cannot write " + path);
#endif
}

// Reads the whole file, or standard input for "-", then strips every trailing CR and LF. Text
// written by WriteNewFile therefore reads back exactly, and so does a file saved with CRLF line
// ends.
std::string ReadSnapshot(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    text << in.rdbuf();
  }
  std::string snapshot = text.str();
  while (!snapshot.empty() && (snapshot.back() == '\n' || snapshot.back() == '\r')) snapshot.pop_back();
  return snapshot;
}

// map::at throws std::out_of_range for a name not listed here. The watch option's IsMember check
// admits exactly these six names.
velmoran::TServerEvent EventNamed(const std::string& name) {
  static const std::map<std::string, velmoran::TServerEvent> events = {
      {"server", velmoran::TServerEvent::kServer},           {"channel", velmoran::TServerEvent::kChannel},
      {"textserver", velmoran::TServerEvent::kTextServer},   {"textchannel", velmoran::TServerEvent::kTextChannel},
      {"textprivate", velmoran::TServerEvent::kTextPrivate}, {"tokenused", velmoran::TServerEvent::kTokenUsed}};
  return events.at(name);
}

void AddServerCommands(CLI::App& app, Actions& actions) {
  RecordCommand<velmoran::TServerInfoResponse>(app, actions, "serverinfo", "Settings and state of the selected virtual server",
                                               [](auto& c, auto& r) { c.ServerInfo(r); });
  RecordCommand<velmoran::THostInfoResponse>(app, actions, "hostinfo", "Uptime, totals and traffic of the instance",
                                             [](auto& c, auto& r) { c.HostInfo(r); });
  RecordCommand<velmoran::TInstanceInfoResponse>(app, actions, "instanceinfo", "Settings of the instance",
                                                 [](auto& c, auto& r) { c.InstanceInfo(r); });
  RecordCommand<velmoran::TVersionResponse>(app, actions, "version", "The server's version, build and platform",
                                            [](auto& c, auto& r) { c.Version(r); });
  RecordCommand<velmoran::TWhoAmIResponse>(app, actions, "whoami", "This connection's own client and virtual server",
                                           [](auto& c, auto& r) { c.WhoAmI(r); });

  // The flags bind to fields of this object while the command is being set up. The lambda holds
  // the same object, so at run time it sees the parsed values.
  auto list = std::make_shared<velmoran::TServerListOptions>();
  CLI::App* serverlist = RecordCommand<velmoran::TServerListResponse>(
      app, actions, "serverlist", "The virtual servers of the instance",
      [list](auto& c, auto& r) { c.ServerList(list->uid, list->all, list->short_, list->onlyoffline, r); });
  serverlist->add_flag("--uid", list->uid, "Add each server's unique identifier");
  serverlist->add_flag("--all", list->all, "Ask for every server (-all)");
  serverlist->add_flag("--short", list->short_, "Only id, port and status");
  serverlist->add_flag("--onlyoffline", list->onlyoffline, "Only the servers that are offline");

  // Builds "start" and "stop" in one pass. Each has its own sid, and the action picks ServerStart
  // or ServerStop by `start`.
  for (const bool start : {true, false}) {
    auto sid = std::make_shared<std::int32_t>(0);
    CLI::App* sub = app.add_subcommand(start ? "start" : "stop", start ? "Start a virtual server" : "Stop a virtual server");
    sub->add_option("sid", *sid, "The virtual server's id")->required();
    actions[sub] = [sid, start](Session& s) { start ? s.ts3->ServerStart(*sid) : s.ts3->ServerStop(*sid); };
  }

  // create and deploy share the file path. require_subcommand(1) makes exactly one of them run.
  auto snapshot_file = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  CLI::App* snapshot = app.add_subcommand("snapshot", "Save the selected virtual server to a file, or deploy one");
  snapshot->require_subcommand(1);
  CLI::App* create = snapshot->add_subcommand("create", "Write a snapshot of the selected virtual server to FILE");
  create->add_option("file", *snapshot_file, "Where to write it (- for standard output); created private to you")->required();
  create->add_flag("--force", *force, "Replace FILE when it exists");
  actions[create] = [snapshot_file, force](Session& s) {
    std::string text;
    s.ts3->ServerSnapshotCreate(true, text);
    // Sets the connection's timeout to the session's value again before the file is written.
    s.ts3->SetTimeout(s.timeout_ms);
    WriteNewFile(*snapshot_file, text, *force);
  };
  CLI::App* deploy = snapshot->add_subcommand("deploy", "Deploy the snapshot in FILE onto the selected virtual server");
  deploy->add_option("file", *snapshot_file, "The snapshot (- for standard input)")->required();
  actions[deploy] = [snapshot_file](Session& s) {
    velmoran::TServerSnapshotDeployResponse r;
    s.ts3->ServerSnapshotDeploy(ReadSnapshot(*snapshot_file), true, r);
    // Sets the connection's timeout to the session's value again before the deploy result is
    // shown.
    s.ts3->SetTimeout(s.timeout_ms);
    ShowRecord(s, r);
  };
}

void AddClientCommands(CLI::App& app, Actions& actions) {
  // Each flag sets one field of the options passed to ClientList. With no flags, the
  // default-constructed options are sent.
  auto options = std::make_shared<velmoran::TClientListOptions>();
  CLI::App* clientlist = RecordCommand<velmoran::TClientListResponse>(
      app, actions, "clientlist", "The clients on the selected virtual server", [options](auto& c, auto& r) { c.ClientList(*options, r); });
  clientlist->add_flag("--uid", options->uid, "Add the unique identifier");
  clientlist->add_flag("--away", options->away, "Add the away state and message");
  clientlist->add_flag("--voice", options->voice, "Add the talk and mute state");
  clientlist->add_flag("--times", options->times, "Add idle time, creation and last connection");
  clientlist->add_flag("--groups", options->groups, "Add the server and channel groups");
  clientlist->add_flag("--info", options->info, "Add the client's version and platform");
  clientlist->add_flag("--icon", options->icon, "Add the icon id");
  clientlist->add_flag("--country", options->country, "Add the country");
  clientlist->add_flag("--ip", options->ip, "Add the address");
  clientlist->add_flag("--badges", options->badges, "Add the badges");

  auto channels = std::make_shared<velmoran::TChannelListOptions>();
  CLI::App* channellist = RecordCommand<velmoran::TChannelListResponse>(
      app, actions, "channellist", "The channels of the selected virtual server", [channels](auto& c, auto& r) { c.ChannelList(*channels, r); });
  channellist->add_flag("--topic", channels->topic, "Add the topic");
  channellist->add_flag("--flags", channels->flags, "Add the default, password and permanence flags");
  channellist->add_flag("--voice", channels->voice, "Add codec, quality and needed talk power");
  channellist->add_flag("--limits", channels->limits, "Add the client limits");
  channellist->add_flag("--icon", channels->icon, "Add the icon id");
  channellist->add_flag("--secondsempty", channels->secondsempty, "Add the seconds the channel has been empty");

  // clientinfo and poke share this client id.
  auto clid = std::make_shared<std::int64_t>(0);
  CLI::App* clientinfo = RecordCommand<velmoran::TClientInfoResponse>(
      app, actions, "clientinfo", "Everything about one connected client", [clid](auto& c, auto& r) { c.ClientInfo(*clid, r); });
  clientinfo->add_option("clid", *clid, "The client's id (see clientlist)")->required();

  // kick, poke, move and sendtext all read their targets and text from this one object.
  struct Targets {
    std::vector<std::int64_t> clids;
    std::string text;
    bool from_channel = false;
    std::int64_t cid = 0;
    std::string cpw;
  };
  auto t = std::make_shared<Targets>();
  CLI::App* kick = app.add_subcommand("kick", "Kick clients from the server (or from their channel)");
  kick->add_option("clid", t->clids, "The clients' ids")->required();
  kick->add_option("--reason", t->text, "The reason the clients are shown");
  kick->add_flag("--from-channel", t->from_channel, "Only out of their channel, into the default channel");
  // The reason code is 4 to kick out of the channel and 5 to kick from the server, matching the
  // help text.
  actions[kick] = [t](Session& s) { s.ts3->ClientKick(t->clids, t->from_channel ? 4 : 5, t->text); };

  CLI::App* poke = app.add_subcommand("poke", "Send a client a poke message");
  poke->add_option("clid", *clid, "The client's id")->required();
  poke->add_option("message", t->text, "The message")->required();
  actions[poke] = [clid, t](Session& s) { s.ts3->ClientPoke(*clid, t->text); };

  CLI::App* move = app.add_subcommand("move", "Move clients to a channel");
  move->add_option("clid", t->clids, "The clients' ids")->required();
  move->add_option("--to", t->cid, "The channel's id")->required();
  move->add_option("--channel-password", t->cpw, "The channel's password, when it has one");
  actions[move] = [t](Session& s) { s.ts3->ClientMove(t->clids, t->cid, t->cpw); };

  auto target = std::make_shared<std::int64_t>(0);
  auto to_channel = std::make_shared<bool>(false);
  CLI::App* sendtext = app.add_subcommand("sendtext", "Send a text message to the server (default), the channel or a client");
  sendtext->add_option("message", t->text, "The message")->required();
  CLI::Option* to_client = sendtext->add_option("--client", *target, "To this client, privately");
  sendtext->add_flag("--channel", *to_channel, "To the channel this connection is in")->excludes(to_client);
  actions[sendtext] = [t, target, to_channel](Session& s) {
    // A positive --client gives mode 1, which sends the message privately to that client.
    // Otherwise --channel gives 2, and the default is 3, the server. For example, "--client 7"
    // sends mode 1 with target 7. The target id goes out only in mode 1. "--client 0" is not
    // positive, so it counts as no client.
    const std::uint8_t mode = *target > 0 ? 1 : *to_channel ? 2 : 3;
    s.ts3->SendTextMessage(mode, mode == 1 ? *target : 0, t->text);
  };
}

void AddModerationCommands(CLI::App& app, Actions& actions) {
  CLI::App* bans = app.add_subcommand("bans", "List, add and delete ban rules");
  bans->require_subcommand(1);
  RecordCommand<velmoran::TBanListResponse>(*bans, actions, "list", "The ban rules", [](auto& c, auto& r) { c.BanList(r); });
  // add and del read the same Ban object.
  struct Ban {
    std::string ip, name, uid, reason;
    std::int64_t time = 0;
    std::int64_t banid = 0;
  };
  auto b = std::make_shared<Ban>();
  CLI::App* add = bans->add_subcommand("add", "Add a ban rule by address, name or unique identifier; prints its banid");
  add->add_option("--ip", b->ip, "Address pattern (a regular expression)");
  add->add_option("--name", b->name, "Nickname pattern (a regular expression)");
  add->add_option("--uid", b->uid, "Unique identifier");
  add->add_option("--time", b->time, "Seconds the ban lasts; 0 (the default) for good");
  add->add_option("--reason", b->reason, "The reason");
  actions[add] = [b](Session& s) {
    // CLI11 cannot require "one of three" options, so the action checks it after parsing and
    // raises UsageError when none is given.
    if (b->ip.empty() && b->name.empty() && b->uid.empty()) throw UsageError("bans add needs --ip, --name or --uid");
    std::int64_t banid = 0;
    s.ts3->BanAdd(b->ip, b->name, b->uid, b->time, b->reason, banid);
    // The new banid becomes a one-row table with a single banid column, so every output format can
    // print it.
    Table table;
    table.At(0, "banid") = MakeCell(banid);
    Show(s, table);
  };
  CLI::App* del = bans->add_subcommand("del", "Delete a ban rule");
  del->add_option("banid", b->banid, "The rule's id (see bans list)")->required();
  actions[del] = [b](Session& s) { s.ts3->BanDel(b->banid); };

  // members, addclient, delclient and the tokens add and del commands all share this object.
  struct Group {
    std::int64_t sgid = 0, cldbid = 0;
    bool names = false;
    std::string description, token;
  };
  auto g = std::make_shared<Group>();
  CLI::App* groups = app.add_subcommand("servergroups", "Server groups and their members");
  groups->require_subcommand(1);
  RecordCommand<velmoran::TServerGroupListResponse>(*groups, actions, "list", "The server groups",
                                                    [](auto& c, auto& r) { c.ServerGroupList(r); });
  CLI::App* members = RecordCommand<velmoran::TServerGroupClientListResponse>(
      *groups, actions, "members", "The members of a server group",
      [g](auto& c, auto& r) { c.ServerGroupClientList(g->sgid, velmoran::TServerGroupClientListOptions{.names = g->names}, r); });
  members->add_option("sgid", g->sgid, "The group's id")->required();
  members->add_flag("--names", g->names, "Add nickname and unique identifier");
  // Builds addclient and delclient. Each binds its positional arguments to the shared sgid and
  // cldbid.
  for (const bool adding : {true, false}) {
    CLI::App* sub = groups->add_subcommand(adding ? "addclient" : "delclient",
                                           adding ? "Add a client to a server group" : "Remove a client from a server group");
    sub->add_option("sgid", g->sgid, "The group's id")->required();
    sub->add_option("cldbid", g->cldbid, "The client's database id")->required();
    actions[sub] = [g, adding](Session& s) {
      adding ? s.ts3->ServerGroupAddClient(g->sgid, g->cldbid) : s.ts3->ServerGroupDelClient(g->sgid, g->cldbid);
    };
  }

  CLI::App* tokens = app.add_subcommand("tokens", "Privilege keys");
  tokens->require_subcommand(1);
  RecordCommand<velmoran::TPrivelegeKeyListResponse>(*tokens, actions, "list", "The privilege keys",
                                                     [](auto& c, auto& r) { c.PrivilegeKeyList(r); });
  CLI::App* tadd = RecordCommand<velmoran::TPrivilegeKeyAddResponse>(
      *tokens, actions, "add", "Make a key for a server group; prints it",
      [g](auto& c, auto& r) { c.PrivilegeKeyAdd(g->sgid, g->description, "", r); });
  tadd->add_option("sgid", g->sgid, "The server group the key gives")->required();
  tadd->add_option("--description", g->description, "What the key is for");
  CLI::App* tdel = tokens->add_subcommand("del", "Delete a privilege key");
  tdel->add_option("token", g->token, "The key")->required();
  actions[tdel] = [g](Session& s) { s.ts3->PrivilegeKeyDelete(g->token); };
}

void AddFileCommands(CLI::App& app, Actions& actions) {
  // Upload and download bind to the same fields. Only the order of the positional arguments
  // differs: upload takes local then remote, download takes remote then local.
  struct Transfer {
    std::string local, remote, cpw;
    std::int64_t cid = 0;
    bool overwrite = false, resume = false;
  };
  auto f = std::make_shared<Transfer>();
  for (const bool up : {true, false}) {
    CLI::App* sub = app.add_subcommand(up ? "upload" : "download",
                                       up ? "Upload a local file into a channel's files" : "Download a file of a channel");
    if (up) {
      sub->add_option("local", f->local, "The local file")->required();
      sub->add_option("remote", f->remote, "Its path on the server, such as /docs/a.pdf")->required();
    } else {
      sub->add_option("remote", f->remote, "The path on the server, such as /docs/a.pdf")->required();
      sub->add_option("local", f->local, "The local file to write")->required();
    }
    sub->add_option("--channel", f->cid, "The channel's id")->required();
    sub->add_option("--channel-password", f->cpw, "The channel's password, when it has one");
    sub->add_flag("--overwrite", f->overwrite, up ? "Replace the file on the server" : "Replace the local file");
    sub->add_flag("--resume", f->resume, "Continue a transfer that stopped");
    actions[sub] = [f, up](Session& s) {
      velmoran::TFileTransferOptions options;
      options.overwrite = f->overwrite;
      options.resume = f->resume;
      // The progress bar is labelled with the path on the server.
      options.progress = ProgressBar(s, f->remote);
      if (up)
        s.ts3->FtUploadFile(f->cid, f->cpw, f->remote, f->local, options);
      else
        s.ts3->FtDownloadFile(f->cid, f->cpw, f->remote, f->local, options);
    };
  }
}

void AddWatch(CLI::App& app, Actions& actions) {
  struct Watch {
    // These four events are the default registration, and capture_default_str shows them in the
    // help.
    std::vector<std::string> events{"server", "textserver", "textchannel", "textprivate"};
    std::int64_t channel = 0;
    std::size_t count = 0;
    double seconds = 0;
  };
  auto w = std::make_shared<Watch>();
  CLI::App* watch = app.add_subcommand("watch", "Print events as they come, one JSON object a line");
  watch->add_option("--event", w->events, "What to register for (repeatable)")->capture_default_str()
      ->check(CLI::IsMember({"server", "channel", "textserver", "textchannel", "textprivate", "tokenused"}));
  watch->add_option("--channel-id", w->channel, "The channel for --event channel (0: every channel)");
  watch->add_option("--count", w->count, "Stop after this many events");
  watch->add_option("--seconds", w->seconds, "Stop after this many seconds");
  actions[watch] = [w](Session& s) {
    // The channel id is sent only for the "channel" event. Every other event is registered with 0.
    for (const std::string& e : w->events) s.ts3->ServerNotifyRegister(EventNamed(e), e == "channel" ? w->channel : 0);
    // `end` is always computed but only checked when --seconds is positive.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(w->seconds);
    // A count of 0 means no limit. `seen` counts events, not the JSON lines printed for them.
    for (std::size_t seen = 0; w->count == 0 || seen < w->count;) {
      // Each wait lasts at most one second, and less when the --seconds limit is nearer. Example:
      // with --seconds 2.5 and 2.1 s already gone, the wait is 400 ms. With neither limit set, the
      // loop runs until something throws.
      auto wait = std::chrono::milliseconds(1000);
      if (w->seconds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        wait = std::min(wait, left);
      }
      const std::optional<velmoran::TNotification> event = s.ts3->WaitForEvent(wait);
      // A timed-out wait or a reconnection notice neither prints nor counts.
      if (!event || event->reconnected) continue;
      // Drops the event's name and the space after it, leaving only its key=value fields. The min
      // keeps substr in range when the line is no longer than the name.
      const Table rows = TableFromDataLine(event->line.substr(std::min(event->line.size(), event->Name().size() + 1)));
      nlohmann::ordered_json objects = TableJson(rows);
      // An event with no fields still prints one object, which holds only "event".
      if (objects.empty()) objects.push_back(nlohmann::ordered_json::object());
      for (nlohmann::ordered_json& object : objects) {
        object["event"] = std::string(event->Name());
        // dump(-1) writes each object on a single line, and the replace handler keeps invalid
        // UTF-8 from throwing. endl flushes each line, so a reader sees every event at once.
        std::cout << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
      }
      ++seen;
    }
  };
}

}  // namespace

void Show(Session& s, const Table& table) {
  if (s.format == Format::kRaw) {
    // In raw format the table is ignored and the last reply's lines from the connection are
    // printed as received.
    for (const std::string& line : s.ts3->ReplyLines()) std::cout << line << '\n';
    return;
  }
  Render(table, s.format, std::cout, s.width);
}

std::vector<std::string> QueryCommandNames() {
  std::vector<std::string> names;
  for (const CommandWords& c : kCommandWords) names.emplace_back(c.name);
  return names;
}

// Collects the words of every entry with this name. An unknown name gives an empty list.
std::vector<std::string> QueryCommandWords(std::string_view name) {
  std::vector<std::string> words;
  for (const CommandWords& c : kCommandWords) {
    if (c.name != name) continue;
    std::istringstream in{std::string(c.words)};
    for (std::string w; in >> w;) words.push_back(w);
  }
  return words;
}

namespace {
// Lists only long names, each with "--" put in front.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> out;
  for (const CLI::Option* opt : app.get_options())
    for (const std::string& name : opt->get_lnames()) out.push_back("--" + name);
  return out;
}
}  // namespace

// Skips leading options, and the value after each option that takes one, up to the first other
// word. From that word on, every word is kept. Example: ["--json", "bans", "li"] skips --json, a
// flag that takes no value, and keeps ["bans", "li"].
std::vector<std::string> Completions(CLI::App& app, const std::vector<std::string>& all_words) {
  std::vector<std::string> words;
  bool value_next = false, started = false;
  for (const std::string& w : all_words) {
    if (!started && value_next) {
      value_next = false;
    } else if (!started && !w.empty() && w[0] == '-') {
      const CLI::Option* opt = app.get_option_no_throw(w);
      value_next = opt && opt->get_type_size_max() > 0;
    } else {
      started = true;
      words.push_back(w);
    }
  }
  std::vector<std::string> out;
  // With no command word yet, offers every subcommand, every query command name and the top-level
  // options.
  if (words.empty()) {
    for (const CLI::App* sub : app.get_subcommands({})) out.push_back(sub->get_name());
    for (const std::string& name : QueryCommandNames()) out.push_back(name);
    for (const std::string& name : OptionNames(app)) out.push_back(name);
    return out;
  }
  CLI::App* at = nullptr;
  try {
    // CLI11 throws OptionNotFound for a name that is not a subcommand. That leaves `at` null and
    // the word is treated as a query command.
    at = app.get_subcommand(words.front());
  } catch (const CLI::OptionNotFound&) {
  }
  if (!at) {  // a query command of its own: its keys and option words as the library sends them
    out = QueryCommandWords(words.front());
    // A query command with no listed words gets every record key, each followed by "=".
    if (out.empty())
      for (const std::string_view key : RecordKeys()) out.push_back(std::string(key) + "=");
    for (const char* flag : {"--json", "--csv", "--raw", "--table"}) out.push_back(flag);
    return out;
  }
  // Descends through the words as long as they name nested subcommands, and stops at the first
  // word that does not.
  for (std::size_t i = 1; i < words.size(); ++i) try {
      at = at->get_subcommand(words[i]);
    } catch (const CLI::OptionNotFound&) {
      break;
    }
  for (const CLI::App* sub : at->get_subcommands({})) out.push_back(sub->get_name());
  // Adds the options of the reached subcommand and of each level above it. A name already in the
  // list is skipped, so each option appears once.
  for (const CLI::App* level = at; level; level = level->get_parent())
    for (const std::string& name : OptionNames(*level))
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  return out;
}

void AddFormatFlags(CLI::App& app, Format& format) {
  // Each flag's callback writes its Format into `format`, which is captured by reference and so
  // must outlive parsing. The excludes below make any two of the four flags together a parse
  // error.
  const auto set = [&format](Format f) { return [&format, f](std::int64_t) { format = f; }; };
  auto* j = app.add_flag_function("--json", set(Format::kJson), "Print an array of JSON objects")->group("Output");
  auto* c = app.add_flag_function("--csv", set(Format::kCsv), "Print CSV with a header line")->group("Output");
  auto* r = app.add_flag_function("--raw", set(Format::kRaw), "Print the reply's lines as received")->group("Output");
  auto* t = app.add_flag_function("--table", set(Format::kTable), "Print an aligned table (the default)")->group("Output");
  j->excludes(c, r, t);
  c->excludes(r, t);
  r->excludes(t);
}

void AddCommands(CLI::App& app, Actions& actions) {
  AddServerCommands(app, actions);
  AddClientCommands(app, actions);
  AddModerationCommands(app, actions);
  AddFileCommands(app, actions);
  AddWatch(app, actions);
}

// Follows the first parsed subcommand at each level down to the deepest. If that subcommand has no
// registered action, for instance when no subcommand was given, an empty Action is returned.
Action ChosenAction(const CLI::App& app, const Actions& actions) {
  const CLI::App* at = &app;
  for (;;) {
    const auto subs = at->get_subcommands();
    if (subs.empty()) break;
    at = subs.front();
  }
  const auto it = actions.find(at);
  return it == actions.end() ? Action{} : it->second;
}

// Builds a query line from the command name and the words after it. A word "key=value" goes
// through FormatParam, and any other word is escaped and added after a space. A format flag
// anywhere after the name changes the format for this call only.
void RunRaw(Session& s, const std::vector<std::string>& words) {
  if (words.empty()) return;
  // The output options may follow a query command too: no query option starts with "--".
  static const std::map<std::string, Format> formats = {
      {"--table", Format::kTable}, {"--json", Format::kJson}, {"--csv", Format::kCsv}, {"--raw", Format::kRaw}};
  Format format = s.format;
  std::string line = words.front();
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (const auto f = formats.find(w); f != formats.end()) {
      format = f->second;
      continue;
    }
    const std::size_t eq = w.find('=');
    // A word starting with '-', or with '=' at its start, is escaped whole and not split into key
    // and value. Example: "-uid" is escaped, while "cid=5" becomes a parameter.
    if (!w.empty() && w.front() != '-' && eq != std::string::npos && eq > 0)
      line += s.ts3->FormatParam(w.substr(0, eq), w.substr(eq + 1));
    else
      line += " " + s.ts3->Escape(w);
  }
  s.ts3->SendCommand(line, true, true);
  velmoran::TError error;
  s.ts3->CheckError(error);  // raises the server's refusal
  // The session's format is swapped only while the result is shown, then put back.
  const Format before = s.format;
  s.format = format;
  Show(s, TableFromDataLine(s.ts3->LastDataLine()));
  s.format = before;
}

// Reads leading options the same way Completions does, except that an option written with '='
// already carries its value. The first other word is the command. If it is a subcommand, each
// later word of a dash and two or more letters gets a second dash, so "clientlist -uid" reaches
// CLI11 as "clientlist --uid". After a query command, words pass unchanged.
std::vector<std::string> NormaliseOptionWords(const std::vector<std::string>& args, CLI::App& app) {
  std::vector<std::string> out;
  bool typed = false, decided = false, value_next = false;
  for (const std::string& a : args) {
    // Needs letters at positions 1 and 2. So "-u" and "--uid" never qualify, and neither does a
    // negative number such as "-5".
    const bool single_dash_word = a.size() > 2 && a[0] == '-' && std::isalpha(static_cast<unsigned char>(a[1])) &&
                                  std::isalpha(static_cast<unsigned char>(a[2]));
    if (!decided) {
      if (value_next) {
        value_next = false;
      } else if (!a.empty() && a[0] == '-') {
        const CLI::Option* opt = a.find('=') == std::string::npos ? app.get_option_no_throw(a) : nullptr;
        value_next = opt && opt->get_type_size_max() > 0;
      } else {
        // The first word that is no option nor an option's value names the command.
        decided = true;
        try {
          typed = app.get_subcommand(a) != nullptr;
        } catch (const CLI::OptionNotFound&) {
        }
      }
      out.push_back(a);
      continue;
    }
    // Every word up to and including the command word is copied unchanged. Only later words can be
    // rewritten.
    out.push_back(typed && single_dash_word ? "-" + a : a);
  }
  return out;
}

}  // namespace ts3q
