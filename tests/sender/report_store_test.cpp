#include "internal/sender/report_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "tests/support/temp_dir.h"

namespace verdanth::sender {
namespace {

using testsupport::TempDir;

constexpr const char* kReport = R"({"hostname":"web-01","collected_at":"2024-05-01T03:04:05Z","services":[]})";

TEST(ReportFileName, SortsAsItsNumberAndReadsBack) {
  EXPECT_EQ(reportFileName(1734400000000001), "00001734400000000001.json");
  EXPECT_EQ(reportFileNumber("00001734400000000001.json"), 1734400000000001u);
  for (const char* foreign : {"", "1734400000000001.json", "0000173440000000000a.json", "00001734400000000001.json.tmp",
                              "00001734400000000001.jsom", "99999999999999999999.json", ".lock"}) {
    EXPECT_EQ(reportFileNumber(foreign), 0u) << foreign;
  }
}

TEST(WhyNotAReport, OnlyAWholeEncodedReportPasses) {
  const std::string whole = kReport;
  EXPECT_EQ(whyNotAReport(whole), "");
  EXPECT_EQ(whyNotAReport(""), "empty");
  EXPECT_EQ(whyNotAReport(R"({"name":"x"})"), "not a report");
  EXPECT_EQ(whyNotAReport(" " + whole), "not a report");
  EXPECT_EQ(whyNotAReport(whole.substr(0, whole.size() - 1)), "not a whole JSON document");
  EXPECT_EQ(whyNotAReport(whole + "{}"), "not a whole JSON document");
}

// A directory as a crash, an operator or another program may leave it: each
// entry that is not a whole stored report is moved aside, named once, and
// the rest load oldest first.
TEST(ReportStoreLoad, MovesAsideEverythingThatIsNotAWholeReport) {
  TempDir temp;
  const std::string report = kReport;
  temp.write("00000000000000000003.json", report);
  temp.write("00000000000000000001.json", report + " ");  // trailing white space is still whole JSON
  struct Case {
    std::string name;
    std::string why;
  };
  const std::vector<Case> damaged = {
      {"00000000000000000002.json", "not a whole JSON document"},  // cut short
      {"00000000000000000004.json", "not a report"},
      {"00000000000000000005.json", "empty"},
      {"00000000000000000006.json", "read " + temp.path() + "/00000000000000000006.json: Is a directory"},
      {"00000000000000000007.json", "read " + temp.path() + "/00000000000000000007.json: not a regular file"},
      {"00000000000000000008.json.tmp", "not a report file name"},  // a write the process did not finish
      {"notes.txt", "not a report file name"},
  };
  temp.write(damaged[0].name, report.substr(0, 30));
  temp.write(damaged[1].name, R"({"other":1})");
  temp.write(damaged[2].name, "");
  ASSERT_EQ(::mkdir((temp.path() + "/" + damaged[3].name).c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((temp.path() + "/" + damaged[4].name).c_str(), 0600), 0);
  temp.write(damaged[5].name, report);
  temp.write(damaged[6].name, "an operator's note");
  ::chmod(temp.path().c_str(), 0700);

  auto store = ReportStore::Open(temp.path());
  ASSERT_TRUE(store) << store.error().message;
  std::map<std::string, std::pair<std::string, std::string>> told;
  auto loaded = store->Load(120, [&](const std::string& name, const std::string& why, const std::string& aside) {
    EXPECT_TRUE(told.emplace(name, std::pair{why, aside}).second) << name;
  });
  ASSERT_TRUE(loaded) << loaded.error().message;

  const auto& reports = loaded->reports;
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].name, "00000000000000000001.json");
  EXPECT_EQ(reports[0].body, report + " ");
  EXPECT_EQ(reports[1].name, "00000000000000000003.json");
  EXPECT_EQ(reports[1].body, report);
  EXPECT_EQ(loaded->dropped, 0u);
  ASSERT_EQ(told.size(), damaged.size());
  for (const auto& c : damaged) {
    EXPECT_EQ(told[c.name].first, c.why) << c.name;
    EXPECT_EQ(told[c.name].second, "damaged/" + c.name);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(temp.path() + "/damaged/" + c.name))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp.path() + "/" + c.name))) << c.name;
  }

  // A name given after the load sorts after every report found.
  auto name = store->Store(report);
  ASSERT_TRUE(name);
  EXPECT_GT(*name, "00000000000000000003.json");
}

TEST(ReportStoreStore, NamesOnlyGrowAndOnlyTheNewestAreRead) {
  TempDir temp;
  std::vector<std::string> names;
  {
    auto store = ReportStore::Open(temp.path() + "/backlog");
    ASSERT_TRUE(store);
    for (int i = 0; i < 50; ++i) {
      auto name = store->Store(kReport);
      ASSERT_TRUE(name) << name.error().message;
      if (!names.empty()) {
        EXPECT_GT(*name, names.back());
      }
      names.push_back(*name);
    }
    EXPECT_TRUE(store->Remove(names.back()));
    EXPECT_TRUE(store->Remove(names.back()));
    names.pop_back();
  }
  // Older files beyond what is kept go unread, so a damaged one among them
  // is removed like the rest.
  temp.write("backlog/" + names[0], "cut sh");
  auto store = ReportStore::Open(temp.path() + "/backlog");
  ASSERT_TRUE(store);
  auto loaded =
      store->Load(10, [](const std::string& name, const std::string&, const std::string&) { FAIL() << name; });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->dropped, 39u);
  ASSERT_EQ(loaded->reports.size(), 10u);
  EXPECT_EQ(loaded->reports.front().name, names[39]);
  EXPECT_EQ(loaded->reports.back().name, names[48]);
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/backlog/" + names[0]));
  auto next = store->Store(kReport);
  ASSERT_TRUE(next);
  EXPECT_GT(*next, names[48]);
}

}  // namespace
}  // namespace verdanth::sender
