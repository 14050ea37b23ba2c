// The process-wide font registry against fontconfig with a test-made
// configuration that holds DejaVu Sans alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "SubttFonts.h"
#include "subtitle/FontManager.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace subtt_test;

TEST(FontManager, SystemAndDefaultFamilyResolveToTheDesktopSansFont) {
  FontManager* fm = FontManager::GetInstance();
  ASSERT_NE(fm, nullptr);
  EXPECT_EQ(fm, FontManager::GetInstance());
  EXPECT_EQ(fm->GetDefaultFamily(), "System");
  std::string family;
  ASSERT_EQ(fm->FindFamily("System", family), 0);
  EXPECT_EQ(family, "DejaVu Sans");
  family.clear();
  ASSERT_EQ(fm->FindFamily(fm->GetDefaultFamily(), family), 0);
  EXPECT_EQ(family, "DejaVu Sans");
  family = "unchanged";
  EXPECT_EQ(fm->FindFamily("No Such Family", family), -1);
  // Installed system-wide, but not in the test configuration.
  EXPECT_EQ(fm->FindFamily("DejaVu Serif", family), -1);
  EXPECT_EQ(family, "unchanged");
}

TEST(FontManager, RegistersCollectionsAndCopiesOfInstalledFonts) {
  FontManager* fm = FontManager::GetInstance();
  velmo_test::LogCapture log;

  std::string family;
  ASSERT_EQ(fm->RegisterFont(kWqyMicroHei, family), 0);
  EXPECT_EQ(family, "WenQuanYi Micro Hei");
  EXPECT_TRUE(log.Has("RegisterFont " + std::string(kWqyMicroHei) + " successfully. Default: System"));
  std::string again;
  ASSERT_EQ(fm->RegisterFont(kWqyMicroHei, again), 0);
  EXPECT_EQ(again, "WenQuanYi Micro Hei");
  EXPECT_EQ(log.Count("RegisterFont " + std::string(kWqyMicroHei)), 1);  // the second call answers from the table

  std::string found;
  ASSERT_EQ(fm->FindFamily("WenQuanYi Micro Hei", found), 0);
  EXPECT_EQ(found, "WenQuanYi Micro Hei");

  // A copy of a font whose family is installed: fontconfig finds nothing
  // new, so the family is FreeType's name.
  velmo_test::TempDir dir;
  std::string copy = dir.file("copy of sans.ttf");
  ASSERT_TRUE(velmo_test::WriteFileText(copy, velmo_test::ReadFileText(kDejaVuSans)));
  std::string copied;
  ASSERT_EQ(fm->RegisterFont(copy, copied), 0);
  EXPECT_EQ(copied, "DejaVu Sans");

  // A file that is no font registers nothing.
  std::string junk = dir.file("junk.ttf");
  ASSERT_TRUE(velmo_test::WriteFileText(junk, "not a font"));
  std::string none = "unchanged";
  EXPECT_EQ(fm->RegisterFont(junk, none), -1);
  EXPECT_EQ(none, "unchanged");
  EXPECT_EQ(fm->RegisterFont(dir.file("missing.ttf"), none), -1);

  // "System" and the default family stay after registrations.
  EXPECT_EQ(fm->GetDefaultFamily(), "System");
  ASSERT_EQ(fm->FindFamily("System", found), 0);
  EXPECT_EQ(found, "DejaVu Sans");
}

TEST(FontManager, FontDataIsTheWholeFileHandedOutOnce) {
  FontManager* fm = FontManager::GetInstance();
  std::string family;
  ASSERT_EQ(fm->RegisterFont(kWqyMicroHei, family), 0);

  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"DejaVu Sans", FontConfigDir() + "fonts/DejaVuSans.ttf"},
      {"System", FontConfigDir() + "fonts/DejaVuSans.ttf"},
      {"WenQuanYi Micro Hei", kWqyMicroHei},  // a face of a collection: the whole ".ttc"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* first = nullptr;
    int64_t firstSize = 0;
    ASSERT_EQ(fm->GetFontData(c.name, &first, &firstSize), 0);
    std::string expect = velmo_test::ReadFileText(c.file);
    ASSERT_EQ(firstSize, (int64_t)expect.size());
    EXPECT_EQ(memcmp(first, expect.data(), expect.size()), 0);
    const uint8_t* second = nullptr;
    int64_t secondSize = 0;
    ASSERT_EQ(fm->GetFontData(c.name, &second, &secondSize), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(secondSize, firstSize);
  }

  const uint8_t* data = nullptr;
  int64_t size = 0;
  EXPECT_EQ(fm->GetFontData("No Such Family", &data, &size), -1);
  EXPECT_EQ(fm->GetFontData("DejaVu Sans", nullptr, &size), -1);
}

TEST(FontManager, FindFamilyWaitsForTheEnumeration) {
  // A registry of its own, not yet initialised: a lookup from another thread
  // must wait for Init instead of answering from empty tables.
  velmo_test::LogCapture log;
  FontManager registry;
  std::string family;
  std::atomic<int> result{1};
  std::thread reader([&] { result = registry.FindFamily("System", family); });
  registry.Init();
  reader.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(family, "DejaVu Sans");
  EXPECT_TRUE(log.Has("System Font: \"DejaVu Sans\""));
}

TEST(FontManager, ConcurrentRegistrationAndLookup) {
  FontManager* fm = FontManager::GetInstance();
  velmo_test::TempDir dir;
  std::string copy = dir.file("sans.ttf");
  ASSERT_TRUE(velmo_test::WriteFileText(copy, velmo_test::ReadFileText(kDejaVuSans)));
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) {
      std::string family;
      if (fm->RegisterFont(i % 2 ? copy : std::string(kWqyMicroHei), family) != 0) ++failures;
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 1000; ++i) {
      std::string family;
      const uint8_t* data = nullptr;
      int64_t size = 0;
      if (fm->FindFamily("System", family) != 0 || family != "DejaVu Sans") ++failures;
      if (fm->GetFontData(i % 2 ? "DejaVu Sans" : "System", &data, &size) != 0 || !data) ++failures;
      if (fm->GetDefaultFamily() != "System") ++failures;
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(FontManager, WithoutAnOutlineSansFontRegistrationsSetTheDefault) {
  // A configuration whose only font is a bitmap face: fontconfig's
  // sans-serif is no outline family, there is no backup, and the registry
  // starts without "System".
  FontManager::GetInstance();  // the process-wide registry keeps its own configuration
  velmo_test::TempDir dir;
  const std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + dir.file("fonts") +
                           "</dir>\n  <cachedir>" + dir.file("cache") + "</cachedir>\n</fontconfig>\n";
  ASSERT_EQ(mkdir(dir.file("fonts").c_str(), 0700), 0);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("fonts/terminus.otb"), velmo_test::ReadFileText(kTerminus)));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("fonts.conf"), conf));
  const std::string saved = getenv("FONTCONFIG_FILE");
  setenv("FONTCONFIG_FILE", dir.file("fonts.conf").c_str(), 1);

  velmo_test::LogCapture log;
  FontManager registry;
  registry.Init();
  setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  EXPECT_TRUE(log.Has("Gen System Font failed"));
  std::string family;
  EXPECT_EQ(registry.FindFamily("Terminus", family), 0);  // known, though not an outline family
  EXPECT_EQ(registry.FindFamily("System", family), -1);

  std::string first, second;
  ASSERT_EQ(registry.RegisterFont(kWqyMicroHei, first), 0);
  EXPECT_EQ(first, "WenQuanYi Micro Hei");
  EXPECT_EQ(registry.GetDefaultFamily(), "WenQuanYi Micro Hei");
  ASSERT_EQ(registry.RegisterFont(kDejaVuSans, second), 0);
  EXPECT_EQ(second, "DejaVu Sans");
  EXPECT_EQ(registry.GetDefaultFamily(), "DejaVu Sans");
  const uint8_t* data = nullptr;
  int64_t size = 0;
  EXPECT_EQ(registry.GetFontData("DejaVu Sans", &data, &size), 0);
  EXPECT_EQ(size, (int64_t)velmo_test::ReadFileText(kDejaVuSans).size());
}
