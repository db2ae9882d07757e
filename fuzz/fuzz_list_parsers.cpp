// The list parsers on arbitrary data lines, through the whole reply path: the input goes out
// as the data line of a reply on one end of a socket pair, the connection object reads it on
// the other.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <velmoran/VelmoranTS3A.h>

namespace {

void Exercise(const std::string& data_line, int which) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  const std::string reply = data_line + "\n\rerror id=0 msg=ok\n\r";
  if (::write(fds[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) std::abort();
  auto c = std::make_unique<velmoran::TVelmoranTS3>(velmoran::AdoptSocket(fds[0]));
  c->SetTimeout(2000);
  try {
    if (which == 0) {
      velmoran::TClientListResponse r;
      c->ClientList(true, true, true, true, true, true, true, true, true, true, r);
      if (r.clid.size() != r.client_badges_overwolf.size()) std::abort();
    } else if (which == 1) {
      c->SendCommand("servergrouppermlist sgid=1", true, true);
      velmoran::TGenericPermListResponse r;
      c->ParsePermList(which == 1 && data_line.size() % 2, r);
      if (r.permvalue.size() != r.permskip.size()) std::abort();
    } else {
      velmoran::TPermissionListResponse r;
      c->PermissionList(true, r);
      if (r.permid.size() != r.permdesc.size()) std::abort();
    }
  } catch (const velmoran::TConvertError&) {
  } catch (const velmoran::TTS3Error&) {
  } catch (const velmoran::TMalformedReplyError&) {  // the data held an error line of its own, without an id
  }
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 60000) return 0;  // the reply must fit the socket buffer
  const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  Exercise(line, data[0] % 3);
  return 0;
}
