// Permission lists and the permission lookup that error messages use.
#include "fields.h"

namespace velmoran {

// `by_permsid` picks which column table is used for every row: the name column permsid, or the
// number column permid.
void TVelmoranTS3::ParsePermList(bool by_permsid, TGenericPermListResponse& response) {
  using R = TGenericPermListResponse;
  // The tables are static, so they are built once and shared by all calls; the two differ only in
  // their first column.
  static const detail::Column<R> kByID[] = {
      {"permid", &R::permid}, {"permvalue", &R::permvalue}, {"permnegated", &R::permnegated}, {"permskip", &R::permskip}};
  static const detail::Column<R> kBySID[] = {{"permsid", &R::permsid},
                                             {"permvalue", &R::permvalue},
                                             {"permnegated", &R::permnegated},
                                             {"permskip", &R::permskip}};
  if (by_permsid)
    detail::FillRows(*this, response, kBySID);
  else
    detail::FillRows(*this, response, kByID);
}

namespace {
using R = TPermGetResponse;
// A single field table serves both PermGet and PermGetBySID, so both fill the same three members.
constexpr detail::Field<R> kPermGetFields[] = {
    {"permsid", &R::permsid}, {"permid", &R::permid}, {"permvalue", &R::permvalue}};
}  // namespace

void TVelmoranTS3::PermGet(std::int64_t permid, TPermGetResponse& response) {
  // Run comes before FillRecord, so the record is filled only after the command has run.
  detail::Command(*this, "permget").Param("permid", permid).Run();
  detail::FillRecord(*this, response, kPermGetFields);
}

void TVelmoranTS3::PermGetBySID(const std::string& permsid, TPermGetResponse& response) {
  // This is the same command as PermGet, keyed by permsid instead of the number.
  detail::Command(*this, "permget").Param("permsid", permsid).Run();
  detail::FillRecord(*this, response, kPermGetFields);
}

}  // namespace velmoran
