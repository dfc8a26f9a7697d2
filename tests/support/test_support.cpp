#include "support/test_support.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace moravik::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "moravik-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have made the folder read-only; give the owner its rights back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace moravik::testing
