#include "rexx/process_state.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/functions.h"
#include "input/functions.h"
#include "output/functions.h"
#include "platform/memory.h"
#include "state/functions.h"
#include "state/session.h"
#include "tests/fakes/dir_names.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/open_descriptors.h"

namespace voq::rexx {
namespace {

// A global one must be made at compile time: loading the library runs no code.
static_assert(!ProcessState().site.loaded && !ProcessState().counters.loaded && ProcessState().output.size == 0);


// A request of every kind of state runs through one process state, which is
// then released: nothing it held is left, neither descriptor nor stored
// file nor block of the package heap.
TEST(ProcessState, ARequestRunsThroughItAndItsReleaseLeavesNothing) {
  char pattern[] = "/tmp/voq-process-XXXXXX";
  const std::string top = mkdtemp(pattern);
  const std::string site = top + "/site", data = top + "/data", uploads = top + "/uploads";
  for (const std::string& d : {site, data, data + "/VOQ", uploads}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  std::ofstream(site + "/page.htm") << "<P>Hello <&voq.name>, file <&voq_file.0>.</P>\n";

  const std::string boundary = "b0undary";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nJane\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
                           "Content-Type: text/plain\r\n\r\nthe file's bytes\r\n--" +
                           boundary + "--\r\n";
  testing::Harness h;
  h.env.vars = {{"DOCUMENT_ROOT", site},
                {"VOQ_DRIVE", data},
                {"VOQ_UPLOAD_DIR", uploads},
                {"REQUEST_METHOD", "POST"},
                {"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary},
                {"CONTENT_LENGTH", std::to_string(body.size())}};
  h.in.data = body;

  const int descriptors = testing::OpenDescriptors();
  const long blocks = allocation_faults().outstanding;
  auto process = std::make_unique<ProcessState>();
  BuildProcessState(*process, h.env, h.out);
  EXPECT_TRUE(process->site.loaded);
  EXPECT_EQ(h.Run([&](Call& c) { voq::testing::FakeOutput log; VoqLoad(c, process->site, log); }), "0");
  EXPECT_EQ(h.Mtxt(), std::to_string(kFunctionCount) + " functions were loaded.");
  EXPECT_EQ(h.Run([&](Call& c) { input::VoqParse(c, process->site); }), "0");
  EXPECT_EQ(h.pool.Get("VOQ.NAME"), "Jane");
  EXPECT_EQ(h.pool.Get("VOQ_FILE.0"), "1");
  EXPECT_EQ(testing::DirNames(uploads).size(), 1u);
  EXPECT_EQ(platform::UploadCount(), 1);
  EXPECT_EQ(h.Run([&](Call& c) { state::VoqCount(c, process->site, process->counters); }, {"HITS", "C"}), "0");
  EXPECT_EQ(h.Run([&](Call& c) { state::VoqCount(c, process->site, process->counters); }, {"HITS"}), "0");
  EXPECT_EQ(h.Run([&](Call& c) { state::VoqCount(c, process->site, process->counters); }, {"HITS", "S"}), "0");
  EXPECT_TRUE(process->counters.loaded);
  EXPECT_EQ(h.Run([&](Call& c) { output::VoqOut(c, process->site); }, {"page.htm"}), "0");
  EXPECT_NE(h.out.text().find("<P>Hello Jane, file 1.</P>\n"), std::string::npos) << h.out.text();
  EXPECT_GT(allocation_faults().outstanding, blocks) << "the site settings and the upload's record are held";

  ReleaseProcessState(*process);
  EXPECT_EQ(testing::OpenDescriptors(), descriptors);
  EXPECT_EQ(testing::DirNames(uploads), std::vector<std::string>{});
  EXPECT_EQ(platform::UploadCount(), 0);
  EXPECT_EQ(allocation_faults().outstanding, blocks);
  EXPECT_EQ(h.pool.outstanding, 0);
  EXPECT_FALSE(process->site.loaded);
  EXPECT_FALSE(process->counters.loaded);
  EXPECT_EQ(testing::DirNames(data + "/VOQ"), std::vector<std::string>{"COUNTERS"}) << "the saved counters are data, kept";

  // Built again, it reads the environment afresh.
  h.env.vars["DOCUMENT_ROOT"] = top;
  BuildProcessState(*process, h.env, h.out);
  EXPECT_EQ(process->site.DocumentRoot(), top + "\\");
  ReleaseProcessState(*process);
  EXPECT_EQ(allocation_faults().outstanding, blocks);
  std::system(("rm -rf " + top).c_str());
}

// A long-lived host's requests, one after another in one process state:
// each reads its own settings, each starts from the counters file as it is
// then, and each ends with its counter changes saved, its uploads removed
// and its output handed over.
TEST(ProcessState, EachRequestReadsItsOwnSettingsAndEndsWithItsChangesSaved) {
  char pattern[] = "/tmp/voq-process-XXXXXX";
  const std::string top = mkdtemp(pattern);
  const std::string one = top + "/one", two = top + "/two", lost = top + "/lost", uploads = top + "/uploads";
  for (const std::string& d : {one, one + "/VOQ", two, two + "/VOQ", lost, uploads})
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  auto process = std::make_unique<ProcessState>();
  testing::Harness h;
  testing::FakeOutput log;
  auto count = [&](std::vector<testing::Harness::Arg> args) {
    return h.Run([&](Call& c) { state::VoqCount(c, process->site, process->counters); }, args);
  };
  // Begin, then what the request's VOQLoad does.
  auto begin = [&](std::map<std::string, std::string> vars) {
    BeginRequest(*process);
    h.env.vars = vars;
    BuildProcessState(*process, h.env, h.out);
  };

  begin({{"VOQ_DRIVE", one}, {"VOQ_UPLOAD_DIR", uploads}});
  int fd = -1;
  const char* path = nullptr;
  ASSERT_EQ(platform::CreateUpload(process->site.UploadDir(), false, &fd, &path), platform::UploadOpen::kOpened);
  EXPECT_TRUE(platform::CloseUpload(fd));
  EXPECT_EQ(count({"A", "C"}), "0");
  EXPECT_EQ(count({"A"}), "0");  // the first addition saves
  EXPECT_EQ(count({"B", "C"}), "0");
  EXPECT_EQ(count({"B"}), "0");  // within the minute: not saved yet
  EXPECT_TRUE(EndRequest(*process, log));
  EXPECT_EQ(testing::DirNames(uploads), std::vector<std::string>{});
  EXPECT_EQ(process->output.size, 0u);
  EXPECT_EQ(log.text(), "");

  begin({{"VOQ_DRIVE", two}});
  EXPECT_EQ(process->site.DataDrive(), two);
  EXPECT_EQ(process->site.UploadDir(), "");
  EXPECT_EQ(count({"B", "R"}), "8") << "another drive, another file: B is not there";
  EXPECT_EQ(h.Msgi(), "VOQCNT037E");
  EXPECT_TRUE(EndRequest(*process, log));

  begin({{"VOQ_DRIVE", one}});
  EXPECT_EQ(count({"A", "R"}), "1");
  EXPECT_EQ(count({"B", "R"}), "1") << "the hit the first request's end saved";
  EXPECT_TRUE(EndRequest(*process, log));

  // A save that fails is told on the log, and the end says so.
  begin({{"VOQ_DRIVE", lost}});
  EXPECT_EQ(count({"C", "C"}), "0");
  EXPECT_FALSE(EndRequest(*process, log));
  EXPECT_EQ(log.text(), "VOQCNT038W I/O error while saving the Counters file: " + lost + "\\VOQ\\COUNTERS\n");

  BeginRequest(*process);  // the failed change forgotten, as the next request would
  ReleaseProcessState(*process);
  std::system(("rm -rf " + top).c_str());
}

}  // namespace
}  // namespace voq::rexx

namespace voq::rexx {
namespace {

// The previous visitor of a long-lived worker: a session opened in one
// request is saved and forgotten at its end, and one that a request left
// open without its end is forgotten by the next request's begin; either way
// the next request starts with no session and the heap holds nothing of it.
TEST(ProcessState, NothingOfASessionOutlivesItsRequest) {
  char pattern[] = "/tmp/voq-process-XXXXXX";
  const std::string data = mkdtemp(pattern);
  ASSERT_EQ(mkdir((data + "/VOQ").c_str(), 0700), 0);
  const long blocks = allocation_faults().outstanding;
  auto process = std::make_unique<ProcessState>();
  for (bool ends : {true, false}) {
    testing::Harness h;
    h.env.vars = {{"VOQ_DRIVE", data}};
    BuildProcessState(*process, h.env, h.out);
    EXPECT_EQ(h.Run([&](Call& c) { state::VoqSession(c, process->site, process->session); }, {"Open"}), "0");
    h.Run([&](Call& c) { state::VoqSession(c, process->site, process->session); }, {"Put", "user", "ann"});
    EXPECT_NE(process->session.session, nullptr);
    testing::FakeOutput log;
    if (ends) {
      EXPECT_TRUE(EndRequest(*process, log));
    }
    BeginRequest(*process);
    EXPECT_EQ(process->session.session, nullptr);
    EXPECT_EQ(process->session.files, nullptr);
    testing::Harness next;
    EXPECT_EQ(next.Run([&](Call& c) { state::VoqSession(c, process->site, process->session); }, {"Read", "USER"}), "8");
    EXPECT_EQ(next.Msgi(), "VOQSES069E");
  }
  ReleaseProcessState(*process);
  EXPECT_EQ(allocation_faults().outstanding, blocks);
  std::system(("rm -rf '" + data + "'").c_str());
}

}  // namespace
}  // namespace voq::rexx
