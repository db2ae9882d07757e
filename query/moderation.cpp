// Stubs, to be replaced.
#include <stdexcept>

#include "fields.h"

namespace velmoran {

// Throws std::logic_error with the text "not implemented yet" before reading any argument, so
// `response` keeps whatever the caller put in it.
void TVelmoranTS3::PrivilegeKeyList(TPrivelegeKeyListResponse& response) { throw std::logic_error("not implemented yet"); }
// This overload takes both token ids and a type flag; like the shorter overload below, it throws
// std::logic_error and fills nothing.
void TVelmoranTS3::PrivilegeKeyAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2, const std::string& tokendescription, const std::string& tokencustomset, TPrivilegeKeyAddResponse& response) { throw std::logic_error("not implemented yet"); }
// This overload takes a single id and no type flag; it throws in the same way.
void TVelmoranTS3::PrivilegeKeyAdd(std::int64_t tokenid1, const std::string& tokendescription, const std::string& tokencustomset, TPrivilegeKeyAddResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PrivilegeKeyDelete(const std::string& token) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PrivilegeKeyUse(const std::string& token) { throw std::logic_error("not implemented yet"); }
// Each message call throws std::logic_error at once, so no command is sent and no response or flag
// is touched.
void TVelmoranTS3::MessageList(TMessageListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::MessageAdd(const std::string& cluid, const std::string& subject, const std::string& message) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::MessageDel(std::int64_t msgid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::MessageGet(std::int64_t msgid, TMessageGetResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::MessageUpdateFlag(std::int64_t msgid, bool flag) { throw std::logic_error("not implemented yet"); }
// The complaint list has two overloads, with and without `tcldbid`; both throw the same
// std::logic_error.
void TVelmoranTS3::ComplainList(std::int64_t tcldbid, TComplainListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ComplainList(TComplainListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ComplainAdd(std::int64_t tcldbid, const std::string& message) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ComplainDelAll(std::int64_t tcldbid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ComplainDel(std::int64_t tcldbid, std::int64_t fcldbid) { throw std::logic_error("not implemented yet"); }
// Throws std::logic_error; `response` is never filled, so a caller cannot tell a ban from an
// untouched response.
void TVelmoranTS3::BanClient(std::int64_t clid, std::int64_t time, const std::string& banreason, TBanClientResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::BanList(TBanListResponse& response) { throw std::logic_error("not implemented yet"); }
// `banid` is an out parameter, but the throw comes first, so it keeps the caller's value.
void TVelmoranTS3::BanAdd(const std::string& ip, const std::string& name, const std::string& uid, std::int64_t time, const std::string& banreason, std::int64_t& banid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::BanDel(std::int64_t banid) { throw std::logic_error("not implemented yet"); }
// Takes no arguments and throws like the rest, so nothing is deleted.
void TVelmoranTS3::BanDelAll() { throw std::logic_error("not implemented yet"); }
// Each Alias method takes the same parameters as the method of the same name without the suffix,
// and it also throws std::logic_error.
void TVelmoranTS3::PrivilegeKeyListAlias(TPrivelegeKeyListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PrivilegeKeyAddAlias(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2, const std::string& tokendescription, const std::string& tokencustomset, TPrivilegeKeyAddResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PrivilegeKeyAddAlias(std::int64_t tokenid1, const std::string& tokendescription, const std::string& tokencustomset, TPrivilegeKeyAddResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PrivilegeKeyDeleteAlias(const std::string& token) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PrivilegeKeyUseAlias(const std::string& token) { throw std::logic_error("not implemented yet"); }

}  // namespace velmoran
