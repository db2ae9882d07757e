// Local files for file transfers: the name and creation of a private temporary file.
#include "transfer/local_file.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

namespace velmoran::detail {

namespace {

// Random enough that two transfers into one folder do not collide; the exclusive create is
// what makes the name safe.
std::string RandomSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device device;
  std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  bits ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  bits ^= ++counter * 0x9E3779B97F4A7C15ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (char& c : out) {
    c = kHex[bits & 15];
    bits >>= 4;
  }
  return out;
}

std::filesystem::path TempNameBeside(const std::filesystem::path& target) {
  // ".<name>.<random>.part" beside the target; a very long name is left out, so that the
  // temporary name stays within the file system's limit.
  std::filesystem::path::string_type base = target.filename().native();
  if (base.size() > 180) base.clear();
  std::string suffix(1, '.');
  suffix.append(RandomSuffix()).append(".part");
  std::filesystem::path name(std::filesystem::path::string_type(1, '.') + base);
  name += suffix;
  return target.parent_path() / name;
}

}  // namespace

LocalFile LocalFile::CreateTempBeside(const std::filesystem::path& target, bool owner_only,
                                      std::filesystem::path& created) {
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path path = TempNameBeside(target);
    File file = File::CreateNew(path, owner_only, "the temporary file");
    if (file.IsOpen()) {
      created = path;
      return file;
    }
    if (attempt >= 15) FailOnFile("Could not create the temporary file", path);  // the name was taken
  }
}

void RemoveQuietly(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace velmoran::detail
