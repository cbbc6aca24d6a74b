// The update flow: whole runs through the real downloader over the scripted reader; the
// diagnostic trail: what reaches it and what never does (credentials, queries, non-ASCII text).
#include "window/update_flow.h"

#include "fake_process_table.h"
#include "flow_fakes.h"
#include "model/addresses.h"
#include "scratch.h"

namespace sealupdate {
namespace {

std::string Document(const char* version, const std::string& extra = "") {
  return std::string("[UpdateInfo]\r\nVersion=") + version +
         "\r\nDownloadURL=http://d.test/one/setup.bin|http://d.test/two/setup2.bin\r\n"
         "ModifySuffix=.exe\r\nMainExeName=Main.exe\r\n" +
         extra;
}

using State = std::pair<Stage, std::u16string>;

struct Flow : ::testing::Test {
  std::u16string folder = ScratchFolder();
  FakeProcessTable processes;
  ClientConfig config = ReadClientConfig(
      u"[UpdateInfo]\r\nSoftName=示例\r\nUpdateText=configured\r\nUpdateURL=a.test/u.ini\r\n",
      folder, u"");
  ProgramTerminator programs{processes, config.clientFolder};
  Rig reader;
  Downloader downloader{reader, reader, reader, folder};
  RecordingView view;
  std::u16string installed;  // the main program's file version
  std::u16string perUser = folder + u"\\peruser\\";
  FakeFolders folders;
  std::u16string machineGuid = u"6f1ed002-ab5d-4ef5-8b4b-2d5b5e5b0f3a";
  Log trail;
  Trail sink{[this](const std::string& line) { trail.push_back(line); }};
  std::unique_ptr<UpdateFlow> flow;

  void Start(UpdateMode mode, std::vector<std::u16string> updateUrls = {}) {
    config.mode = mode;
    for (const auto& u : updateUrls) config.updateAddresses.push_back(CompleteAddress(u));
    FlowSystem system;
    system.readFileVersion = [this](S path) {
      return path == config.clientFolder + u"Main.exe" ? installed : u"";
    };
    system.perUserFolder = [this] { return perUser; };
    system.folders = &folders;
    system.machineGuid = [this] { return machineGuid; };
    system.trail = sink;
    downloader.SetTrail(system.trail);
    flow = std::make_unique<UpdateFlow>(view, config, downloader, programs, std::move(system));
    downloader.SetEvents(flow.get());
    flow->Start();
  }
  // The main program runs and is at 1.0; the user accepts an update.
  void Prepare() {
    processes.processes = {{7, u"main.exe", config.clientFolder + u"main.exe", 1}};
    installed = u"1.0";
    view.answer = MessageAnswer::Yes;
  }
  void Again() { view = RecordingView(), view.answer = MessageAnswer::Yes; }
  State Now() const { return {view.stage, view.status}; }
  std::pair<State, RunExit> Outcome() const { return {Now(), flow->exitCode()}; }
  std::u16string Started() const { return reader.log.empty() ? u"" : reader.log.back(); }
};

TEST_F(Flow, Mode1WholeUpdateWithFallbacks) {
  Prepare();
  Start(UpdateMode::CheckAtStart, {u"b.test/u.ini", u"c.test/u.ini", u"d.test/u.ini"});
  EXPECT_EQ(view.log, (Log{"centre", "icon", "tray", "balloon 示例|智能更新程序|1",
                           "balloon 自动更新|正在检查新版本...|1"}));
  reader.Body("", HttpStatusError(404));
  reader.Body("<html>Sign in to the network</html>");              // no document
  EXPECT_EQ(Now(), State(Stage::Checking, u"正在检查新版本..."));  // retries are silent
  // A first address whose name would climb out of Update\ never reaches the reader.
  std::string document = Document("2.0", "UpdateText=   \r\n");
  reader.Body(document.insert(document.find("http://d"), "http://d.test/..\\..\\evil.exe|"));
  EXPECT_EQ(view.notes, u"configured");  // a blank text keeps the configured one
  const std::u16string package = Started().substr(Started().find(u" -> ") + 4);
  EXPECT_EQ(Started(), u"start package http://d.test/one/setup.bin -> " + package);
  EXPECT_EQ(package.substr(package.size() - 21), u"\\Update\\setup.bin.exe");

  flow->DownloadProgress(u"", kTaskDownload, u"", 2621440, 5242880, u"1.25 MB/S", u"00:00:02", 1);
  flow->DownloadProgress(u"", kTaskCheck, u"", 1, 2, u"x", u"y", 1);  // not shown
  EXPECT_EQ(view.speed + view.remaining, u"速度：  1.25 MB/S剩余时间：00:00:02");
  EXPECT_EQ(std::pair(view.value, view.max), std::pair(2621440, 5242880));
  // A retry is told until bytes flow again.
  const std::u16string downloading = view.status;
  flow->DownloadRetry(u"", kTaskDownload, u"", 2, 3);
  flow->DownloadRetry(u"", kTaskCheck, u"", 1, 3);  // not this download's
  EXPECT_EQ(view.status, u"网络中断，正在重试（2/3）…");
  // Past the bar's 32-bit range the totals are scaled: half is still half.
  flow->DownloadProgress(u"", kTaskDownload, u"", 3e9, 6e9, u"9.00 MB/S", u"00:05:00", 1);
  EXPECT_EQ(view.max, 2147483647);
  EXPECT_NEAR(view.value, 1073741824, 1);
  EXPECT_EQ(view.status, downloading);

  reader.File(kTaskDownload, Image().substr(0, 5000));  // a cut program fails its address
  EXPECT_EQ(FileNameOf(Started()), u"setup2.bin.exe");
  reader.File(kTaskDownload, Image());
  EXPECT_EQ(Now(), State(Stage::Idle, u"下载完成！"));
  EXPECT_EQ(processes.terminated, std::vector<std::uint32_t>{7});
  EXPECT_EQ(
      view.Tail(3),
      (Log{"msgbox 更新文件下载完毕！单击 [确定] 重启程序。|下载完成：|0",
           "shell " + Utf16ToUtf8(ReplaceAll(package, u"setup.", u"setup2.")) + "|1", "close"}));
  EXPECT_EQ(flow->exitCode(), RunExit::kHandedOver);
}

TEST_F(Flow, StopCancelAndPackageFailuresKeepTheOfferAndRetryFromTheFirstAddress) {
  installed = u"1.0";
  Start(UpdateMode::CheckAtStart);
  flow->OnPrimaryButton();  // stop abandons the request
  EXPECT_EQ(Outcome(), std::pair(State(Stage::Idle, u"停止检查"), RunExit::kNoOutcome));
  flow->OnPrimaryButton();  // a new check stands on its own, under the plain task name
  EXPECT_EQ(reader.Take(),
            "start update-document http://a.test/u.ini; cancel update-document; "
            "start update-document http://a.test/u.ini; ");
  reader.Body(Document("2.0"));  // declined: the update waits for the primary button
  flow->OnPrimaryButton();
  flow->OnPrimaryButton();  // cancel
  EXPECT_EQ(Now(), State(Stage::UpdateOffered, u"用户取消下载更新！"));
  EXPECT_EQ(Started(), u"cancel package");
  // Late news of the cancelled read, and news of no read at all, are ignored.
  flow->DownloadProgress(u"", kTaskDownload, u"", 1, 2, u"x", u"y", 1);
  flow->DownloadComplete(u"", kTaskDownload, u"", "", {}, 0);
  flow->DownloadComplete(u"", kTaskCheck, u"", Document("3.0"), {}, 0);
  EXPECT_EQ(view.log.back(), "balloon 自动更新|用户取消下载更新！|3");
  EXPECT_EQ(std::pair(view.value, view.status),
            std::pair(0, std::u16string(u"用户取消下载更新！")));

  flow->OnPrimaryButton();
  reader.Body("", HttpStatusError(500));
  EXPECT_EQ(FileNameOf(Started()), u"setup2.bin.exe");
  reader.Body("", HttpStatusError(500));
  EXPECT_EQ(Outcome(),
            std::pair(State(Stage::UpdateOffered, u"下载文件出错！"), RunExit::kUpdateFailed));
  flow->OnClose();  // closing after an outcome keeps it
  EXPECT_EQ(flow->exitCode(), RunExit::kUpdateFailed);

  flow = nullptr;
  Start(UpdateMode::Manual);
  flow->OnPrimaryButton();
  reader.Body(Document("2.0"));
  flow->OnPrimaryButton();  // every attempt starts from the first address again
  EXPECT_EQ(FileNameOf(Started()), u"setup.bin.exe");
  view.shellResult = {false, u"没有关联的程序"};  // the shell cannot open the package
  reader.File(kTaskDownload, Image());
  EXPECT_EQ(Outcome(),
            std::pair(State(Stage::UpdateOffered, u"无法打开更新文件！"), RunExit::kUpdateFailed));
  EXPECT_NE(view.log.back(), "close");
}

// Up to date: told, and the client ends; a version past 32 bits ends the check at once.
TEST_F(Flow, UpToDateAndIncomparableVersions) {
  installed = u"2.0";
  Start(UpdateMode::CheckAtStart, {u"b.test/u.ini"});
  reader.Body(Document("2.0"));
  EXPECT_EQ(view.Tail(2), (Log{"msgbox 已是最新！无需更新！|提示：|0", "close"}));
  EXPECT_EQ(reader.Take().find(u8"b.test"), std::string::npos);  // never asked
  EXPECT_EQ(flow->exitCode(), RunExit::kUpToDate);

  Again();
  Start(UpdateMode::CheckAtStart, {u"b.test/u.ini"});
  reader.Body(Document("2.99999999999"));
  EXPECT_EQ(Outcome(), std::pair(State(Stage::Idle, u"获取升级信息失败！"), RunExit::kCheckFailed));
}

// Bucket 3 (see the rollout tests): an automatic check outside a 3 % rollout is up to date, the
// user's own check is offered the update; the trail says which, and why a document was refused.
TEST_F(Flow, RolloutHoldsBackAutomaticChecksAndTheTrailSaysWhy) {
  config = ReadClientConfig(u"[UpdateInfo]\r\nUpdateURL= updates.example.com/app/update.ini\r\n",
                            folder, u"2");
  installed = u"1.0";
  Start(UpdateMode::Silent);
  reader.Body(Document("2.0", "Rollout=3\r\n"));
  EXPECT_EQ(Outcome(), std::pair(State(Stage::Idle, u"已是最新！无需更新！"), RunExit::kUpToDate));
  EXPECT_EQ(view.log.back(), "close");
  EXPECT_EQ(trail.back(),
            "sealupdate: document accepted: version 2.0 advertised, 1.0 installed, "
            "rollout 3 %, bucket 3: not in the rollout yet");

  Again();
  view.answer = MessageAnswer::No;
  Start(UpdateMode::Manual);
  trail.clear();
  flow->OnPrimaryButton();
  reader.Body(Document("2.0", "Rollout=x\r\n"), {}, kTaskCheck);
  EXPECT_EQ(Outcome(),
            std::pair(State(Stage::Idle, u"升级信息未通过验证！"), RunExit::kCheckFailed));
  flow->OnPrimaryButton();
  reader.Body(Document("2.0", "Rollout=3\r\n"), {}, kTaskCheck);
  EXPECT_EQ(Outcome(),
            std::pair(State(Stage::UpdateOffered, u"发现新版本：2.0        本地版本：1.0"),
                      RunExit::kNoOutcome));  // declined
  const std::string asked = "sealupdate: check asked for by the user",
                    fetched =
                        "sealupdate: update-document http://updates.example.com/app/update.ini: "
                        "ok, 149 bytes, 0 ms";
  EXPECT_EQ(trail,
            (Log{asked, fetched,
                 "sealupdate: document refused: malformed field (Rollout is not an integer "
                 "from 0 to 100)",
                 "sealupdate: check failed: every document was refused or missing", asked, fetched,
                 "sealupdate: document accepted: version 2.0 advertised, 1.0 installed, "
                 "rollout 3 %: update offered (the user asked)",
                 "sealupdate: the user declined the update"}));
}

// An unwritable program folder: the package goes to the per-user folder, cleared of everything
// else before the package opens. A package not where the shell would get it ends nothing.
TEST_F(Flow, ReadOnlyProgramFoldersSaveInThePerUserFolder) {
  Prepare();
  folders.readOnly = {config.clientFolder + u"Update"};
  Start(UpdateMode::CheckAtStart);
  reader.Body(Document("2.0"));
  const std::u16string started = Started(), package = u"\\peruser\\Update\\setup.bin.exe";
  EXPECT_EQ(started.substr(started.size() - package.size()), package);
  reader.File(kTaskDownload, Image());
  ASSERT_EQ(folders.cleared.size(), 1u);
  const std::u16string kept =
      u"\\peruser\\Update|setup.bin.exe,setup.bin.exe.part,setup.bin.exe.part.info";
  EXPECT_EQ(folders.cleared[0].substr(folders.cleared[0].size() - kept.size()), kept);
  EXPECT_EQ(view.log.back(), "close");

  // Neither folder can be written: every address fails without a byte fetched.
  Again();
  folders.readOnly.push_back(perUser + u"Update");
  Start(UpdateMode::CheckAtStart);
  reader.Body(Document("2.0"));
  EXPECT_EQ(Now(), State(Stage::UpdateOffered, u"下载文件出错！"));

  // The package vanished before the hand-over: the user is told and the program keeps running.
  Again();
  folders.readOnly.clear();
  folders.packageThere = false;
  Start(UpdateMode::CheckAtStart);
  reader.Body(Document("2.0"));
  reader.File(kTaskDownload, Image());
  EXPECT_EQ(Now(), State(Stage::UpdateOffered, u"无法打开更新文件！"));
  EXPECT_EQ(processes.terminated, std::vector<std::uint32_t>{7});  // only the first run's
}

TEST_F(Flow, PackagesMustMatchTheirDocument) {
  const std::string image = Image();
  std::string changed = image;
  changed[changed.size() / 2] ^= 1;
  Prepare();
  Start(UpdateMode::CheckAtStart);
  reader.Body(Document("2.0", "Size=" + std::to_string(image.size()) +
                                  "\r\nSHA256=" + HexEncode(Sha256Of(image)->data(), 32) + "\r\n"));
  reader.File(kTaskDownload, changed);
  EXPECT_EQ(FileNameOf(Started()), u"setup2.bin.exe");  // a mismatch fails its address
  reader.File(kTaskDownload, image + "x");              // so does a longer body
  EXPECT_EQ(Now(), State(Stage::UpdateOffered, u"下载文件校验失败！"));
  flow->OnPrimaryButton();
  reader.Body("", HttpStatusError(500));  // any other failure gives the plain message
  reader.File(kTaskDownload, changed);
  EXPECT_EQ(Now(), State(Stage::UpdateOffered, u"下载文件出错！"));
  flow->OnPrimaryButton();
  reader.File(kTaskDownload, image);
  EXPECT_EQ(view.status, u"下载完成！");
  EXPECT_EQ(processes.terminated, std::vector<std::uint32_t>{7});
}

// Only a web address reaches the shell as home page.
TEST_F(Flow, HomePageOpensOnlyWebAddresses) {
  Log shell;
  for (const char16_t* url : {u"C:\\Windows\\notepad.exe", u"file:///C:/x.exe",
                              u"javascript:alert(1)", u"HTTPS://home.test/"}) {
    config.homePage = url;
    view = RecordingView();
    Start(UpdateMode::Manual);
    flow->OnHomePageButton();
    flow->OnClose();
    flow->OnHomePageButton();  // a closed window opens nothing
    std::copy_if(view.log.begin(), view.log.end(), std::back_inserter(shell),
                 [](const std::string& entry) { return entry.rfind("shell", 0) == 0; });
  }
  EXPECT_EQ(shell, Log{"shell HTTPS://home.test/|0"});
  // An accepted document's home page replaces the configured one, even when it is no web page.
  Start(UpdateMode::CheckAtStart);
  reader.Body(Document("1.0", "HomeURL=http://doc.test/\r\n"));
  flow->OnHomePageButton();
  EXPECT_EQ(view.log.back(), "shell http://doc.test/|0");
}

TEST(Trail, AddressesLoseCredentialsQueriesAndFragments) {
  EXPECT_EQ(AddressForTrail(u"https://user:secret@h.test:8443/a/u.ini?token=abc#x"),
            "https://h.test:8443/a/u.ini");
  EXPECT_EQ(AddressForTrail(u"http://u@h.test"), "http://h.test");
  EXPECT_EQ(AddressForTrail(u"h.test/p@q/u.ini?k"), "h.test/p@q/u.ini");  // "@" in the path stays
  EXPECT_EQ(TrailText(u"主.exe\r"), "\\u4E3B.exe\\u000D");
}

TEST_F(Flow, TrailTellsEachDownloadAnswerRetryResumeAndStall) {
  downloader.SetTrail(sink);
  downloader.SetEvents(&reader);
  downloader.BeginDownload(u"http://a:b@h.test/p.exe?s=1", u"package", u"p.exe");
  reader.sink->OnReadRetry(u"package", 0, 3, 4096);
  reader.sink->OnReadProgress(u"package", 5000, 9000);
  reader.sink->OnReadRetry(u"package", 1, 3, 5000, TransferFailure::kTooSlow);
  reader.sink->OnReadRetry(u"package", 2, 3, 0, SystemError(12029));
  reader.sink->OnReadComplete(u"package", {HttpStatusError(503), {}, nullptr});
  reader.startError = TransferFailure::kNoThread;
  downloader.BeginDownload(u"http://h.test/u.ini", u"update-document");
  const std::string head = "sealupdate: package http://h.test/p.exe: ";
  EXPECT_EQ(trail, (Log{head + "an earlier run's part, resuming at 4096 bytes",
                        head + "retry 1 of 3 after a stall (error 8010), resuming at 5000 bytes",
                        head + "retry 2 of 3 after a failure (system error 12029), from the start",
                        head + "failed, HTTP 503, 5000 bytes, 0 ms",
                        "sealupdate: update-document http://h.test/u.ini: failed, error 8004, 0 "
                        "bytes, 0 ms"}));
}

}  // namespace
}  // namespace sealupdate
