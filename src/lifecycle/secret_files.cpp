/*
 * Judges secret files by their mode and owner alone, without opening them, and logs one warning
 * for each path that gets a reason back.
 */
#include "lifecycle/secret_files.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace kestrine::lifecycle {

std::string ReadableByOthers(const std::string& path, uid_t uid) {
  struct stat st {};
  // Follows symbolic links, so the target's mode and owner count.
  if (::stat(path.c_str(), &st) != 0) return "";
  const unsigned mode = st.st_mode & 07777;
  if ((st.st_mode & S_IROTH) != 0) return fmt::format("mode {:04o}: every account", mode);
  // With uid 1000, a file of mode 0600 owned by 1001 gives "owner uid 1001".
  if (st.st_uid != 0 && st.st_uid != uid && (st.st_mode & S_IRUSR) != 0) {
    return fmt::format("owner uid {}", st.st_uid);
  }
  return "";
}

void WarnReadableSecrets(const std::vector<std::string>& paths, uid_t uid) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    if (std::string why = ReadableByOthers(path, uid); !why.empty()) {
      logging::Warnf("{} holds secrets and can be read by other accounts ({}); make it readable by root only "
                     "and hand it to the service with LoadCredential=",
                     path, why);
    }
  }
}

}  // namespace kestrine::lifecycle
