/*
 * Builds throwaway directories for tests and takes them down in the destructors. A scratch proc
 * root starts as a copy of the base fixture, and a variant goes on top through the same copyTree,
 * so the later layer wins where paths collide. The tmpfs class only mounts an empty directory;
 * filling it is left to the caller.
 */
#include "tests/support/fixture_tree.h"

#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

namespace verdanth::testsupport {

namespace fs = std::filesystem;

void copyTree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = fs::path(to) / entry.path().lexically_relative(from);
    // This test comes first because is_directory() follows links: a link to a directory would
    // otherwise become a real directory.
    if (entry.is_symlink()) {
      // create_symlink fails on an existing path, while remove accepts a missing one.
      fs::remove(target);
      fs::create_symlink(fs::read_symlink(entry.path()), target);
    } else if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
  }
}

ScratchProcRoot::ScratchProcRoot(const std::string& variant) {
  std::string pattern = (fs::temp_directory_path() / "verdanth-proc-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
  copyTree(VERDANTH_FIXTURES "/proc", path_);
  if (!variant.empty()) overlay(variant);
}

ScratchProcRoot::~ScratchProcRoot() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ScratchProcRoot::overlay(const std::string& variant) const {
  copyTree(VERDANTH_FIXTURES "/proc-variants/" + variant, path_);
}

void ScratchProcRoot::write(const std::string& name, const std::string& text) const {
  std::ofstream(path_ + "/" + name) << text;
}

void ScratchProcRoot::remove(const std::string& name) const { fs::remove(path_ + "/" + name); }

TmpfsMount::TmpfsMount() {
  std::string pattern = (fs::temp_directory_path() / "verdanth-tmpfs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  path_ = pattern;
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") == 0;
}

TmpfsMount::~TmpfsMount() {
  // The unmount must precede remove_all, which cannot delete a live mount point; MNT_DETACH works
  // even while files inside are open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace verdanth::testsupport
