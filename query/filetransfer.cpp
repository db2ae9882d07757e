// Stubs, to be replaced.
#include <stdexcept>

#include "fields.h"

namespace velmoran {

void TVelmoranTS3::FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw, std::int64_t size, bool overwrite, bool resume, TFtInitUploadResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t size, bool overwrite, bool resume, TFtInitUploadResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, const std::string& cpw, std::int64_t seekpos, TFtInitDownloadResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t seekpos, TFtInitDownloadResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtList(TFtListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtGetFileList(std::int64_t cid, const std::string& cpw, const std::string& path, TFtGetFileListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtGetFileList(std::int64_t cid, const std::string& path, TFtGetFileListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& cpws, const std::vector<std::string>& names, TFtGetFileInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& names, TFtGetFileInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names, TFtGetFileInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtGetFileInfo(std::int64_t cid, const std::vector<std::string>& names, TFtGetFileInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::string& name, TFtGetFileInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtGetFileInfo(std::int64_t cid, const std::string& name, TFtGetFileInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtStop(std::int64_t serverftfid, bool delete_) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::string& name) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtDeleteFile(std::int64_t cid, const std::vector<std::string>& names) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtDeleteFile(std::int64_t cid, const std::string& name) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtCreateDir(std::int64_t cid, const std::string& cpw, const std::string& dirname) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtRenameFile(std::int64_t cid, const std::string& cpw, const std::string& oldname, const std::string& newname) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtRenameFile(std::int64_t cid, const std::string& cpw, std::int64_t tcid, const std::string& tcpw, const std::string& oldname, const std::string& newname) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtRenameFile(std::int64_t cid, const std::string& oldname, const std::string& newname) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::FtRenameFile(std::int64_t cid, std::int64_t tcid, const std::string& oldname, const std::string& newname) { throw std::logic_error("not implemented yet"); }

}  // namespace velmoran
