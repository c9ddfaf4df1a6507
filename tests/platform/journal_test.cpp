/*
 * Tests how a stream is recognized as the journal's and how log lines look with and without the
 * journal. Recognition compares a "device:inode" text with what fstat reports for the stream, here
 * a temporary file. The log writes into a memory stream, and its lines are compared once the
 * timestamps are cut out.
 */
#include "internal/platform/os/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/os/handle.h"
#include "internal/platform/os/log.h"

namespace verdanth::platform {
namespace {

// A non-zero inodeOffset gives a well-formed value that names a different file.
std::string deviceAndInode(std::FILE* stream, long inodeOffset = 0) {
  struct stat status {};
  EXPECT_EQ(::fstat(::fileno(stream), &status), 0);
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + inodeOffset);
}

TEST(IsJournalStream, MatchesOnlyTheStreamsOwnDeviceAndInode) {
  Handle<std::FILE, ::fclose> stream(std::tmpfile());
  ASSERT_NE(stream.get(), nullptr);
  EXPECT_TRUE(isJournalStream(stream.get(), deviceAndInode(stream.get())));
  EXPECT_FALSE(isJournalStream(stream.get(), deviceAndInode(stream.get(), 1)));
  const std::string own = deviceAndInode(stream.get());
  // The whole text has to match: if own were "5:12", then "5:12:1", " 5:12" and "-5:12" would all
  // be refused.
  for (const std::string& value :
       {std::string(), std::string("1"), std::string("a:b"), ":" + own, own + ":1", " " + own, own + " ", "-" + own}) {
    EXPECT_FALSE(isJournalStream(stream.get(), value)) << value;
  }
}

// The lines a log wrote, each without its "YYYY/MM/DD HH:MM:SS " (a
// priority prefix of prefixLength characters before it is kept).
std::vector<std::string> writtenLines(bool journal, std::size_t prefixLength) {
  char* data = nullptr;
  std::size_t size = 0;
  {
    // The inner scope closes the stream before data and size are read, since open_memstream makes
    // them valid only after a flush or close. The buffer outlives the stream and has to be freed
    // by the caller.
    Handle<std::FILE, ::fclose> stream(open_memstream(&data, &size));
    ProcessLog log(stream.get(), journal);
    log.printf(Priority::kError, "a %d", 1);
    log.printf(Priority::kWarning, "b");
    log.printf(Priority::kInfo, "c");
  }
  std::istringstream in(std::string(data, size));
  std::free(data);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The timestamp with its trailing space is 20 characters long. With a prefix of 3, "<3>" is
    // kept, positions 3 to 22 are skipped and the message starts at 23; a line shorter than that
    // would make substr throw.
    lines.push_back(line.substr(0, prefixLength) + line.substr(prefixLength + 20));
  }
  return lines;
}

TEST(ProcessLog, WritesThePriorityPrefixOnlyForTheJournal) {
  EXPECT_EQ(writtenLines(true, 3), (std::vector<std::string>{"<3>a 1", "<4>b", "<6>c"}));
  EXPECT_EQ(writtenLines(false, 0), (std::vector<std::string>{"a 1", "b", "c"}));
}

}  // namespace
}  // namespace verdanth::platform
