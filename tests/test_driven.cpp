// The connection that does no I/O: calls in, lines out, bytes in, results and events out, in
// order, whatever the chunking; cancellation, loss and the flood policy keep it in step.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include <velmoran/driven.h>
#include "support/session.h"

namespace velmoran {
namespace {

// A reply ends with this status line (id 0 for success); every line in these streams ends in LF
// then CR.
const std::string kOk = "error id=0 msg=ok\n\r";
// Some streams open with this greeting and others do not; either way the calls below still receive
// their own replies.
const std::string kGreeting = "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface.\n\r";

// Wraps the blocking member as a body that returns its response, so Call can run it against the
// connection's TVelmoranTS3 and hand the result to a callback.
TWhoAmIResponse WhoAmI(TVelmoranTS3& q) {
  TWhoAmIResponse me;
  q.WhoAmI(me);
  return me;
}

// Records what each call ended with.
struct Outcome {
  // Set only by callbacks that write it, so a call whose callback has not run still reads false.
  bool done = false;
  std::exception_ptr error;
  // The nickname on success, or ErrorText of the failure, e.g. "cancelled".
  std::string text;  // what the test reads from the result
};

// Rethrows to sort the failure by type: library errors first, then operation_canceled as
// "cancelled", then any other std::exception's message.
std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TTS3Error& e) {
    // failed_permission is empty when the server named no permission, which leaves a trailing
    // space such as "TTS3Error 1024 ".
    return "TTS3Error " + std::to_string(e.Error.id) + " " + e.Error.failed_permission;
  } catch (const TTimeoutError& e) {
    // The reason is printed as its integer, so tests compare against the same cast of the expected
    // enumerator.
    return "TTimeoutError " + std::to_string(static_cast<int>(e.Reason));
  } catch (const std::system_error& e) {
    return e.code() == std::errc::operation_canceled ? "cancelled" : e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Options with a few fields changed (designated initializers would leave out the others).
template <class F>
TDrivenOptions With(F change) {
  // Starts from the defaults and lets the lambda change only the fields it names.
  TDrivenOptions options;
  change(options);
  return options;
}

// Returns the id that Cancel takes; the callback holds o by reference, so o must outlive the call.
std::uint64_t StartWhoAmI(TDrivenConnection& d, Outcome& o) {
  return d.Call(WhoAmI, [&o](std::exception_ptr e, TWhoAmIResponse me) {
    o.done = true;
    o.error = e;
    o.text = e ? ErrorText(e) : me.client_nickname;
  });
}

std::string TakeOutput(TDrivenConnection& d) {
  // Copied before Written, since Output returns a view of the connection's own buffer and Written
  // drains it.
  const std::string out(d.Output());
  d.Written(out.size());
  return out;
}

TEST(Driven, PipelinedCallsTakeTheirRepliesInOrderAtEverySplit) {
  const std::string events = "notifyclientmoved ctid=2 reasonid=0 clid=5\n\r";
  // Two events sit between the replies; the clientlist reply holds two rows separated by '|'.
  const std::string stream = kGreeting + "client_nickname=one\n\r" + kOk + events + "client_nickname=two\n\r" +
                             events + kOk + "clid=1 cid=1 client_database_id=1 client_nickname=Alice client_type=0|"
                             "clid=2 cid=1 client_database_id=2 client_nickname=Bob client_type=0\n\r" + kOk;
  // a and b cut the stream into three chunks, b being a, a+1 or a+7 clamped to the end; a=5, b=12
  // feeds bytes 0-4, 5-11, then the rest, and b=a feeds an empty middle chunk.
  for (std::size_t a = 0; a <= stream.size(); ++a) {
    for (std::size_t b : {a, std::min(stream.size(), a + 1), std::min(stream.size(), a + 7)}) {
      TDrivenConnection d;
      Outcome one, two;
      std::vector<std::string> nicknames;
      StartWhoAmI(d, one);
      StartWhoAmI(d, two);
      d.Call(
          [](TVelmoranTS3& q) {
            TClientListResponse r;
            q.ClientList({}, r);
            return r;
          },
          [&](std::exception_ptr e, TClientListResponse r) {
            ASSERT_FALSE(e);
            nicknames = r.client_nickname;
          });
      // All three lines leave at once because the default window admits three.
      ASSERT_EQ(TakeOutput(d), "whoami\n\rwhoami\n\rclientlist\n\r");
      ASSERT_TRUE(d.Received(std::string_view(stream).substr(0, a)));
      ASSERT_TRUE(d.Received(std::string_view(stream).substr(a, b - a)));
      ASSERT_TRUE(d.Received(std::string_view(stream).substr(b)));
      EXPECT_EQ(one.text, "one") << a << " " << b;
      EXPECT_EQ(two.text, "two");
      EXPECT_EQ(nicknames, (std::vector<std::string>{"Alice", "Bob"}));
      // Both notifyclientmoved lines are queued apart from the replies, and the first taken
      // carries clid 5.
      ASSERT_EQ(d.QueuedEvents(), 2u);
      EXPECT_EQ(d.TakeEvent()->GetInt64("clid"), 5);
      EXPECT_EQ(d.Pending(), 0u);
    }
  }
}

TEST(Driven, TheWindowBoundsTheLinesInFlight) {
  TDrivenConnection d(With([](auto& o) { o.window = 2; }));
  Outcome o[3];
  for (Outcome& x : o) StartWhoAmI(d, x);
  EXPECT_EQ(TakeOutput(d), "whoami\n\rwhoami\n\r");
  EXPECT_EQ(d.InFlight(), 2u);
  // The third whoami waits until a reply frees a place in the window.
  EXPECT_EQ(TakeOutput(d), "");
  // One complete reply releases exactly one held line.
  d.Received("client_nickname=a\n\r" + kOk);
  EXPECT_EQ(TakeOutput(d), "whoami\n\r");
  d.Received("client_nickname=b\n\r" + kOk + "client_nickname=c\n\r" + kOk);
  EXPECT_EQ(o[2].text, "c");
}

TEST(Driven, ACallOfSeveralExchangesSendsEachLineAsItsReplyComes) {
  // A refused command's missing permission is named with a second command.
  TDrivenConnection d;
  Outcome o;
  // The body issues more than one command, and each is sent only after the reply to the one before
  // it.
  d.Call(
      [](TVelmoranTS3& q) {
        std::int64_t sgid = 0;
        q.ServerGroupAdd("Mods", 1, sgid);
        return sgid;
      },
      [&](std::exception_ptr e, std::int64_t) {
        o.done = true;
        o.text = e ? ErrorText(e) : "ok";
      });
  EXPECT_EQ(TakeOutput(d), "servergroupadd name=Mods type=1\n\r");
  // The refusal carries failed_permid, so the call is not finished yet: a permget goes out next.
  d.Received("error id=2568 msg=insufficient\\sclient\\spermissions failed_permid=4\n\r");
  EXPECT_FALSE(o.done);
  EXPECT_EQ(TakeOutput(d), "permget permid=4\n\r");
  d.Received("permsid=b_virtualserver_servergroup_create permid=4 permvalue=1\n\r" + kOk);
  // The permget reply is folded into the error as "#id (name)".
  EXPECT_EQ(o.text, "TTS3Error 2568 #4 (b_virtualserver_servergroup_create)");
}

TEST(Driven, ACancelledCallLeavesTheOthersInStep) {
  // A window of one keeps the second and third calls unsent.
  TDrivenConnection d(With([](auto& o) { o.window = 1; }));
  Outcome sent, queued, last;
  const auto first = StartWhoAmI(d, sent);
  const auto second = StartWhoAmI(d, queued);
  StartWhoAmI(d, last);
  EXPECT_EQ(TakeOutput(d), "whoami\n\r");
  // The callback sees "cancelled" at once, but the line stays in flight until its reply is read
  // and dropped.
  EXPECT_TRUE(d.Cancel(first));   // in flight: its reply will be skipped
  EXPECT_TRUE(d.Cancel(second));  // not sent: forgotten
  // A call that is already gone cannot be cancelled twice.
  EXPECT_FALSE(d.Cancel(second));
  EXPECT_EQ(sent.text, "cancelled");
  EXPECT_EQ(queued.text, "cancelled");
  EXPECT_EQ(TakeOutput(d), "");  // the window still holds the cancelled line
  // Only once the cancelled call's reply is consumed does the last call's line go out.
  d.Received("client_nickname=first\n\r" + kOk);
  EXPECT_EQ(TakeOutput(d), "whoami\n\r");
  d.Received("client_nickname=last\n\r" + kOk);
  EXPECT_EQ(last.text, "last");
}

TEST(Driven, AStreamLostMidReplyFailsEveryCallAndANewOneStartsClean) {
  TDrivenConnection d;
  Outcome a, b;
  StartWhoAmI(d, a);
  StartWhoAmI(d, b);
  TakeOutput(d);
  // The unfinished "client_nick" belongs to b's reply, so b is still open when the stream closes.
  d.Received("client_nickname=a\n\r" + kOk + "client_nick");
  EXPECT_EQ(a.text, "a");
  d.Closed();
  EXPECT_EQ(b.text, "TTimeoutError " + std::to_string(static_cast<int>(TTimeoutError::TReason::kClosedByPeer)));
  Outcome c;
  StartWhoAmI(d, c);
  EXPECT_EQ(TakeOutput(d), "whoami\n\r");
  // After Closed the next stream may open with a greeting again.
  d.Received(kGreeting + "client_nickname=c\n\r" + kOk);
  EXPECT_EQ(c.text, "c");
}

TEST(Driven, ABrokenStreamIsReported) {
  {
    TDrivenConnection d;  // a reply nobody asked for
    // A status line with no call waiting for it breaks the stream, and Received reports false.
    EXPECT_FALSE(d.Received(kOk));
  }
  {
    TDrivenConnection d(With([](auto& o) { o.max_reply_size = 64; }));
    Outcome o;
    StartWhoAmI(d, o);
    TakeOutput(d);
    // 100 bytes with no line end exceed max_reply_size 64, and the pending call fails with that
    // limit named.
    EXPECT_FALSE(d.Received(std::string(100, 'x')));
    EXPECT_NE(o.text.find("MaxReplySize"), std::string::npos) << o.text;
  }
}

TEST(Driven, ErrorsOfTheClassReachTheCall) {
  TDrivenConnection d;
  Outcome refused, invalid;
  StartWhoAmI(d, refused);
  // The body throws before any bytes are queued, so the output holds only the earlier whoami.
  d.Call([](TVelmoranTS3& q) { q.SendCommand("a\nb", true, true); },
         [&](std::exception_ptr e) { invalid.text = ErrorText(e); });
  EXPECT_NE(invalid.text.find("CR or LF"), std::string::npos);  // before anything is sent
  EXPECT_EQ(TakeOutput(d), "whoami\n\r");
  // The error names no permission, so no permget follows.
  d.Received("error id=1024 msg=invalid\\sserverID\n\r");
  EXPECT_EQ(refused.text, "TTS3Error 1024 ");
}

TEST(Driven, TheFloodPolicyPacesLinesAndRetriesARefusalOnce) {
  TDrivenOptions options;
  // Two commands per hour: the third whoami is held back.
  options.flood = {.commands = 2, .window = std::chrono::hours(1), .retry = true};
  TDrivenConnection d(options);
  Outcome o[3];
  for (Outcome& x : o) StartWhoAmI(d, x);
  EXPECT_EQ(TakeOutput(d), "whoami\n\rwhoami\n\r");
  ASSERT_TRUE(d.NextWake());
  // NextWake gives the time the held line may go, about an hour away.
  EXPECT_GT(*d.NextWake(), TDrivenConnection::TClock::now() + std::chrono::minutes(59));

  TDrivenConnection r(With([](auto& o) { o.flood.retry = true; }));
  Outcome once, twice;
  StartWhoAmI(r, once);
  StartWhoAmI(r, twice);
  TakeOutput(r);
  const std::string refusal = "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s0\\sseconds\n\r";
  // Each refusal answers one whoami, and each call is retried once, both resent in their first
  // order.
  r.Received(kGreeting + refusal + refusal);  // the first behind the greeting
  EXPECT_FALSE(once.done);
  EXPECT_EQ(TakeOutput(r), "whoami\n\rwhoami\n\r");  // both again, in their order
  r.Received("client_nickname=once\n\r" + kOk + refusal);
  EXPECT_EQ(once.text, "once");
  // A retried call that is refused again is not retried a second time.
  EXPECT_EQ(twice.text, "TTS3Error 524 ");  // the second refusal is the caller's
}

TEST(Driven, NotificationsBeyondTheBudgetsAreCounted) {
  TDrivenConnection d(With([](auto& o) {
    o.max_event_size = 40;
    o.max_queued_events = 2;
  }));
  // The 50-character message makes the line longer than max_event_size 40, so it is dropped and
  // counted; of the three moves that follow, the queue of two takes clid 0 and 1 and loses clid 2.
  d.Received("notifytextmessage msg=" + std::string(50, 'x') + "\n\r");
  for (int i = 0; i < 3; ++i) d.Received("notifyclientmoved clid=" + std::to_string(i) + "\n\r");
  EXPECT_EQ(d.QueuedEvents(), 2u);
  EXPECT_EQ(d.LostEvents(), 2u);
  // clid 0's event carries the one oversized line lost ahead of it.
  EXPECT_EQ(d.TakeEvent()->lost_before, 1u);
}

// The blocking class has the same policy.
TEST(Flood, TheBlockingClassPacesItsLinesAndRetriesARefusalOnce) {
  testing::Session s;
  const std::string refusal = "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s0\\sseconds\n\r";
  s.server.Default(testing::DataReply("client_nickname=me"));
  // The queued refusal answers the next command before the default reply takes over.
  s.server.Queue(testing::FakeReply{refusal});
  s.c.Flood.retry = true;
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_EQ(me.client_nickname, "me");
  EXPECT_EQ(s.server.Lines(), (std::vector<std::string>{"whoami", "whoami"}));

  s.server.Queue(testing::FakeReply{refusal});
  s.server.Queue(testing::FakeReply{refusal});
  // Two refusals in a row: the retry uses up the first, and the second is thrown.
  EXPECT_THROW(s.c.WhoAmI(me), TTS3Error);  // the second refusal is the caller's

  // One command per 100 ms without retry makes the second and third calls wait, hence at least 200
  // ms for all three.
  s.c.Flood = {.commands = 1, .window = std::chrono::milliseconds(100), .retry = false};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) s.c.WhoAmI(me);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace velmoran
