// The module's load and unload steps, with an application object that
// records when its InitInstance and ExitInstance run and whether the class
// library was initialised at that moment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/win_app.h"
#include "module/module_shell.h"

using namespace quillmark;

namespace {

// Constructing one registers it as the application object, so a test only has to declare it before
// LoadModule for its two overrides to be called. Each event's text holds the library's state at
// that moment, so a step run in the wrong order shows up as a different string.
class RecordingApp : public CWinApp {
 public:
  explicit RecordingApp(bool initSucceeds = true) : m_initSucceeds(initSucceeds) {}
  int InitInstance() override {
    m_events.push_back(AfxIsModuleInitialized() ? "init" : "init before AfxWinInit");
    // Zero makes LoadModule fail.
    return m_initSucceeds ? 1 : 0;
  }
  int ExitInstance() override {
    m_events.push_back(AfxIsModuleInitialized() ? "exit" : "exit after AfxWinTerm");
    return 0;
  }
  std::vector<std::string> m_events;

 private:
  bool m_initSucceeds;
};

int g_moduleAnchor;  // stands in for the module's handle
// Only the address matters: the load test compares it with the m_hInstance that LoadModule stores.
ModuleHandle const kModule = &g_moduleAnchor;

}  // namespace

TEST(ModuleShellTest, LoadInitialisesThenRunsInitInstanceAndUnloadUndoesInReverse) {
  RecordingApp app;
  ASSERT_EQ(AfxGetApp(), &app);
  ASSERT_TRUE(quillmark::LoadModule(kModule, "/usr/lib/x86_64-linux-gnu/libquillmark.so.1"));
  EXPECT_TRUE(AfxIsModuleInitialized());
  // Comparing the whole list also proves that InitInstance ran exactly once.
  EXPECT_EQ(app.m_events, std::vector<std::string>{"init"});
  EXPECT_EQ(app.m_hInstance, kModule);
  EXPECT_STREQ(app.m_lpCmdLine, "");
  EXPECT_EQ(app.m_nCmdShow, 0);
  // Directory and both suffixes go: dropping only the last would leave "libquillmark.so".
  EXPECT_STREQ(app.m_appName, "libquillmark");

  ASSERT_TRUE(quillmark::UnloadModule());
  EXPECT_FALSE(AfxIsModuleInitialized());
  // A plain "exit" means ExitInstance ran while the library was still initialised, so termination
  // came after it.
  EXPECT_EQ(app.m_events, (std::vector<std::string>{"init", "exit"}));
}

TEST(ModuleShellTest, ApplicationNameComesFromTheModuleFileUnlessGiven) {
  const struct {
    const char* given;
    const char* moduleFile;
    const char* name;
  } cases[] = {
      {nullptr, "C:\\Program Files\\Host\\Quillmark.dll", "Quillmark"},
      {nullptr, "Quillmark.dll", "Quillmark"},
      {nullptr, nullptr, ""},
      {"Given", "C:\\Host\\Quillmark.dll", "Given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moduleFile != nullptr ? c.moduleFile : "(no module file)");
    // A fresh object for each case keeps a name set by one load from passing as given in the next.
    CWinApp app(c.given);
    ASSERT_TRUE(quillmark::LoadModule(kModule, c.moduleFile));
    EXPECT_STREQ(app.m_appName, c.name);
    ASSERT_TRUE(quillmark::UnloadModule());
  }
}

TEST(ModuleShellTest, UnloadWithoutASuccessfulLoadRunsNoStepAndFails) {
  RecordingApp app;
  EXPECT_FALSE(quillmark::UnloadModule());
  ASSERT_TRUE(quillmark::LoadModule(kModule, "Quillmark.dll"));
  ASSERT_TRUE(quillmark::UnloadModule());
  EXPECT_FALSE(quillmark::UnloadModule()) << "a second unload";
  // One pair of events for three unloads: neither failed call reached ExitInstance.
  EXPECT_EQ(app.m_events, (std::vector<std::string>{"init", "exit"}));
}

TEST(ModuleShellTest, FailedInitInstanceRunsExitInstanceThenTerminatesAndFailsTheLoad) {
  RecordingApp app(/*initSucceeds=*/false);
  EXPECT_FALSE(quillmark::LoadModule(kModule, "Quillmark.dll"));
  EXPECT_FALSE(AfxIsModuleInitialized());
  // ExitInstance runs even though InitInstance returned 0, so an override must cope with a start
  // that did not finish.
  EXPECT_EQ(app.m_events, (std::vector<std::string>{"init", "exit"}));
  // The loader's detach after the failed attach must do nothing.
  EXPECT_FALSE(quillmark::UnloadModule());
  EXPECT_EQ(app.m_events.size(), 2u);
}

TEST(ModuleShellTest, DestroyingTheApplicationObjectWithdrawsItsRegistration) {
  {
    CWinApp app;
    EXPECT_EQ(AfxGetApp(), &app);
  }
  // Tests keep their application objects on the stack, so a registration that outlived one would
  // leave later loads a dangling pointer.
  EXPECT_EQ(AfxGetApp(), nullptr);
  // A module without an application object still loads and unloads.
  EXPECT_TRUE(quillmark::LoadModule(kModule, "Quillmark.dll"));
  EXPECT_TRUE(quillmark::UnloadModule());
}
