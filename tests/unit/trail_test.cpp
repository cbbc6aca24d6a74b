// The diagnostic trail: what reaches it from the downloader and the process ending, and what
// never does (credentials, queries, text outside printable ASCII).
#include "base/trail.h"

#include <gtest/gtest.h>

#include "fake_process_table.h"
#include "flow_fakes.h"
#include "model/program_terminator.h"
#include "scratch.h"

namespace sealupdate {
namespace {

TEST(Trail, AddressesLoseCredentialsQueriesAndFragments) {
  EXPECT_EQ(AddressForTrail(u"https://user:secret@h.test:8443/a/u.ini?token=abc#x"),
            "https://h.test:8443/a/u.ini");
  EXPECT_EQ(AddressForTrail(u"http://u@h.test"), "http://h.test");
  EXPECT_EQ(AddressForTrail(u"h.test/p@q/u.ini?k"), "h.test/p@q/u.ini");  // "@" in the path stays
  EXPECT_EQ(TrailText(u"主.exe\r"), "\\u4E3B.exe\\u000D");
}

struct TrailRig {
  Log lines;
  Trail trail{[this](const std::string& line) { lines.push_back(line); }};
};

TEST(Trail, DownloadsTellEachAnswerRetryResumeAndStall) {
  TrailRig t;
  Rig rig;
  Downloader dl{rig, rig, rig, ScratchFolder()};
  dl.SetTrail(t.trail);
  dl.SetEvents(&rig);
  dl.BeginDownload(u"http://a:b@h.test/p.exe?s=1", u"package", u"p.exe");
  rig.sink->OnReadRetry(u"package", 0, 3, 4096);
  rig.sink->OnReadProgress(u"package", 5000, 9000);
  rig.sink->OnReadRetry(u"package", 1, 3, 5000, TransferFailure::kTooSlow);
  rig.sink->OnReadRetry(u"package", 2, 3, 0, SystemError(12029));
  rig.sink->OnReadComplete(u"package", {HttpStatusError(503), {}, nullptr});
  rig.startError = TransferFailure::kNoThread;
  dl.BeginDownload(u"http://h.test/u.ini", u"update-document");
  const std::string head = "sealupdate: package http://h.test/p.exe: ";
  EXPECT_EQ(t.lines,
            (Log{head + "an earlier run's part, resuming at 4096 bytes",
                 head + "retry 1 of 3 after a stall (error 8010), resuming at 5000 bytes",
                 head + "retry 2 of 3 after a failure (system error 12029), from the start",
                 head + "failed, HTTP 503, 5000 bytes, 0 ms",
                 "sealupdate: update-document http://h.test/u.ini: failed, error 8004, 0 "
                 "bytes, 0 ms"}));
}

TEST(Trail, ProgramsEndedAndLeftRunningAreNamedWithTheReason) {
  TrailRig t;
  FakeProcessTable table;
  table.processes = {{7, u"Main.exe", u"C:\\App\\Main.exe", 1},
                     {8, u"Main.exe", u"C:\\Other\\Main.exe", 1},
                     {9, u"main.exe", u"C:\\App\\main.exe", 2},
                     {10, u"helper.exe", u"C:\\App\\helper.exe", 1}};
  table.refuse = {10};
  ProgramTerminator(table, u"C:\\App\\", t.trail).EndAll({u"main.exe", u"helper.exe"});
  EXPECT_EQ(t.lines, (Log{"sealupdate: ended Main.exe (pid 7)",
                          "sealupdate: left Main.exe (pid 8) running: outside the client's folder",
                          "sealupdate: left main.exe (pid 9) running: another session",
                          "sealupdate: left helper.exe (pid 10) running: could not be ended"}));
  table.ownSession = std::nullopt;
  t.lines.clear();
  ProgramTerminator(table, u"C:\\App\\", t.trail).EndAll({u"main.exe"});
  EXPECT_EQ(t.lines, Log{"sealupdate: own session unknown: no program ended"});
}

}  // namespace
}  // namespace sealupdate
