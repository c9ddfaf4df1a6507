#pragma once

#include <string>

namespace verdanth::testsupport {

// Copies the fixture tree `from` into the directory `to`, laying it over
// what is already there: files replace files, directories merge, and
// symbolic links are copied as links. A proc tree holds links that point
// nowhere on the test host (fd/3 -> socket:[12345]), which a plain recursive
// copy tries to follow and refuses. Throws when something cannot be copied.
void copyTree(const std::string& from, const std::string& to);

// A scratch proc root: a copy of the fixture host (tests/fixtures/proc) in a
// fresh temporary directory, optionally with one of the variant trees of
// tests/fixtures/proc-variants laid over it, for tests that rewrite it
// between samples. Removed with its contents when it goes away.
class ScratchProcRoot {
 public:
  explicit ScratchProcRoot(const std::string& variant = "");
  ScratchProcRoot(const ScratchProcRoot&) = delete;
  ScratchProcRoot& operator=(const ScratchProcRoot&) = delete;
  ~ScratchProcRoot();

  // Lays the variant tree of that name over the copy.
  void overlay(const std::string& variant) const;
  void write(const std::string& name, const std::string& text) const;
  void remove(const std::string& name) const;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A tmpfs mounted on a fresh temporary directory, unmounted and removed
// when it goes away. A proc tree copied into it sits on a mount point, as a
// real proc root does, so process files there stand for running processes.
// Mounting needs root; mounted() tells whether it worked.
class TmpfsMount {
 public:
  TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount();

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace verdanth::testsupport
