// File transfers: starting them, listing and stopping them, and the channel file areas.
// Only query commands here: the bytes of a transfer move in transfer.cpp.
#include <stdexcept>

#include "commands/fields.h"

namespace velmoran {

using detail::Command;

namespace {

// Sends an initiation line and fills the record once neither the error line nor the data
// line's own status refuses it.
template <class R>
void InitTransfer(TVelmoranTS3& c, Command& line, R& response) {
  // Get sends the line and returns its reply; FillRecord runs only after CheckFtInitError returns,
  // so if that check throws, the caller's response keeps its previous contents.
  const auto reply = line.Get();
  // The status is local and dropped on return; the caller receives only the filled response, never
  // this status.
  TFtInitError status;
  c.CheckFtInitError(status);
  detail::FillRecord(reply, response);
}

// "word cid=.. cpw=.. name=..|name=..": several files of one channel.
Command FilesOfChannel(TVelmoranTS3& c, std::string_view word, std::int64_t cid, const std::string& cpw,
                       const std::vector<std::string>& names) {
  // The line is returned unsent; callers choose Get when they want the rows back, or Run when they
  // don't.
  Command line(c, word);
  // Raw appends text as given, so the space between the cpw parameter and the joined
  // "name=..|name=.." items is added here by hand.
  line.Param("cid", cid).Param("cpw", cpw).Raw(" ").Raw(detail::JoinedList(c, "name", names));
  return line;
}

// Yields count empty passwords, one per channel id; for example count 3 gives {"", "", ""}, which
// passes the batch FtGetFileInfo's size check for three ids.
std::vector<std::string> NoPasswords(std::size_t count) { return std::vector<std::string>(count); }

}  // namespace

// ---- Initiation ----

void TVelmoranTS3::FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                                const std::string& cpw, std::int64_t size, bool overwrite, bool resume,
                                TFtInitUploadResponse& response) {
  Command line(*this, "ftinitupload");
  line.Param("clientftfid", clientftfid)
      .Param("name", name)
      .Param("cid", cid)
      .Param("cpw", cpw)
      .Param("size", size)
      .Flag("overwrite", overwrite)
      .Flag("resume", resume);
  // Both download and upload initiation go through InitTransfer, so they share the same
  // check-then-fill order.
  InitTransfer(*this, line, response);
}

void TVelmoranTS3::FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                                std::int64_t size, bool overwrite, bool resume, TFtInitUploadResponse& response) {
  // The short form forwards an empty password to the full form rather than building its own line,
  // so both forms send the same parameters.
  FtInitUpload(clientftfid, name, cid, std::string(), size, overwrite, resume, response);
}

void TVelmoranTS3::FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                                  const std::string& cpw, std::int64_t seekpos, TFtInitDownloadResponse& response) {
  Command line(*this, "ftinitdownload");
  line.Param("clientftfid", clientftfid).Param("name", name).Param("cid", cid).Param("cpw", cpw).Param("seekpos", seekpos);
  InitTransfer(*this, line, response);
}

void TVelmoranTS3::FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                                  std::int64_t seekpos, TFtInitDownloadResponse& response) {
  // Same forwarding as the upload short form: an empty password, with every other argument
  // unchanged.
  FtInitDownload(clientftfid, name, cid, std::string(), seekpos, response);
}

// ---- Running transfers ----

void TVelmoranTS3::FtList(TFtListResponse& response) {
  // Takes no parameters; every row of the reply goes into the response list.
  const auto reply = Command(*this, "ftlist").Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::FtStop(std::int64_t serverftfid, bool delete_) {
  // The parameter is named delete_ because delete is a C++ keyword; Run is used because the
  // command returns no rows.
  Command(*this, "ftstop").Param("serverftfid", serverftfid).Flag("delete", delete_).Run();
}

// ---- Listing ----

void TVelmoranTS3::FtGetFileList(std::int64_t cid, const std::string& cpw, const std::string& path,
                                 TFtGetFileListResponse& response) {
  const auto reply =
      Command(*this, "ftgetfilelist").Param("cid", cid).Param("cpw", cpw).Param("path", path).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::FtGetFileList(std::int64_t cid, const std::string& path, TFtGetFileListResponse& response) {
  // The password-less form forwards an empty cpw; path is passed through unchanged.
  FtGetFileList(cid, std::string(), path, response);
}

void TVelmoranTS3::FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& cpws,
                                 const std::vector<std::string>& names, TFtGetFileInfoResponse& response) {
  // Each item takes one password and one name per channel id; the channel ids size the batch,
  // so only shorter arrays are refused.
  if (cpws.size() < cids.size() || names.size() < cids.size())
    throw std::invalid_argument("FtGetFileInfo: " + std::to_string(cids.size()) + " channel ids, " +
                                std::to_string(cpws.size()) + " passwords and " + std::to_string(names.size()) +
                                " names");
  // Items are built by hand because each one carries its own cid, cpw and name, unlike
  // FilesOfChannel, which shares one cid and cpw across all names.
  std::string items;
  for (std::size_t i = 0; i < cids.size(); ++i) {
    // A '|' goes between items only, never before the first; with cids {5, 7}, passwords {"x",
    // "y"} and names {"a", "b"} the text is "cid=5 cpw=x name=a|cid=7 cpw=y name=b".
    if (i > 0) items += '|';
    // Every value, the decimal id included, passes through Escape before it joins the line.
    items.append("cid=").append(Escape(detail::Decimal(cids[i])));
    items.append(" cpw=").append(Escape(cpws[i]));
    items.append(" name=").append(Escape(names[i]));
  }
  // With no channel ids, items stays empty and the command goes out with only the trailing space.
  const auto reply = Command(*this, "ftgetfileinfo").Raw(" ").Raw(items).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& names,
                                 TFtGetFileInfoResponse& response) {
  // Passwords are sized from cids, so on this path only a short names array can fail the size
  // check.
  FtGetFileInfo(cids, NoPasswords(cids.size()), names, response);
}

void TVelmoranTS3::FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names,
                                 TFtGetFileInfoResponse& response) {
  // All names share one channel and password, so no per-item size check is needed.
  const auto reply = FilesOfChannel(*this, "ftgetfileinfo", cid, cpw, names).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::FtGetFileInfo(std::int64_t cid, const std::vector<std::string>& names,
                                 TFtGetFileInfoResponse& response) {
  FtGetFileInfo(cid, std::string(), names, response);
}

void TVelmoranTS3::FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::string& name,
                                 TFtGetFileInfoResponse& response) {
  // A single item through the batch form: the three one-element arrays pass the size check and
  // give one item with no '|'.
  FtGetFileInfo(std::vector<std::int64_t>{cid}, std::vector<std::string>{cpw}, std::vector<std::string>{name},
                response);
}

void TVelmoranTS3::FtGetFileInfo(std::int64_t cid, const std::string& name, TFtGetFileInfoResponse& response) {
  FtGetFileInfo(std::vector<std::int64_t>{cid}, NoPasswords(1), std::vector<std::string>{name}, response);
}

// ---- Managing files ----

void TVelmoranTS3::FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names) {
  // Deletion shares the one-channel, many-names line of FilesOfChannel, but uses Run because no
  // rows are read.
  FilesOfChannel(*this, "ftdeletefile", cid, cpw, names).Run();
}

void TVelmoranTS3::FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::string& name) {
  FtDeleteFile(cid, cpw, std::vector<std::string>{name});
}

void TVelmoranTS3::FtDeleteFile(std::int64_t cid, const std::vector<std::string>& names) {
  FtDeleteFile(cid, std::string(), names);
}

void TVelmoranTS3::FtDeleteFile(std::int64_t cid, const std::string& name) {
  FtDeleteFile(cid, std::string(), std::vector<std::string>{name});
}

void TVelmoranTS3::FtCreateDir(std::int64_t cid, const std::string& cpw, const std::string& dirname) {
  Command(*this, "ftcreatedir").Param("cid", cid).Param("cpw", cpw).Param("dirname", dirname).Run();
}

void TVelmoranTS3::FtRenameFile(std::int64_t cid, const std::string& cpw, const std::string& oldname,
                                const std::string& newname) {
  Command(*this, "ftrenamefile")
      .Param("cid", cid)
      .Param("cpw", cpw)
      .Param("oldname", oldname)
      .Param("newname", newname)
      .Run();
}

// This form also sends tcid and tcpw, the target channel and its password, so the file is renamed
// across channels.
void TVelmoranTS3::FtRenameFile(std::int64_t cid, const std::string& cpw, std::int64_t tcid, const std::string& tcpw,
                                const std::string& oldname, const std::string& newname) {
  Command(*this, "ftrenamefile")
      .Param("cid", cid)
      .Param("cpw", cpw)
      .Param("tcid", tcid)
      .Param("tcpw", tcpw)
      .Param("oldname", oldname)
      .Param("newname", newname)
      .Run();
}

void TVelmoranTS3::FtRenameFile(std::int64_t cid, const std::string& oldname, const std::string& newname) {
  FtRenameFile(cid, std::string(), oldname, newname);
}

void TVelmoranTS3::FtRenameFile(std::int64_t cid, std::int64_t tcid, const std::string& oldname,
                                const std::string& newname) {
  // Both the source and target passwords are forwarded as empty strings.
  FtRenameFile(cid, std::string(), tcid, std::string(), oldname, newname);
}

}  // namespace velmoran
