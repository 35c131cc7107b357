// Run directories: eight random characters of our own, mode 0700, and a new name when one exists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RunDirectory.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"

namespace {

bool wellFormed(const std::string& name) {
    if (name.size() != 4 + skein::kRunNameRandomCharacters || name.compare(0, 4, "run-") != 0) return false;
    for (size_t i = 4; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

TEST(RunDirectoryTest, EveryCharacterIsRandomAndOnlyTheOwnerMayEnter) {
    vx::test::TempDir root;
    constexpr int kDirectories = 64;
    std::set<std::string> names;
    // What each of the eight places held over all names: a place that a template fills keeps its X.
    std::vector<std::set<char>> places(skein::kRunNameRandomCharacters);
    for (int i = 0; i < kDirectories; ++i) {
        const std::filesystem::path directory = skein::createRunDirectory(root.path());
        EXPECT_EQ(directory.parent_path(), root.path());
        const std::string name = directory.filename().string();
        ASSERT_TRUE(wellFormed(name)) << name;
        names.insert(name);
        for (size_t k = 0; k < places.size(); ++k)
            places[k].insert(name[4 + k]);
        struct stat status {};
        ASSERT_EQ(::stat(directory.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u) << name;
    }
    EXPECT_EQ(names.size(), size_t(kDirectories));
    for (size_t k = 0; k < places.size(); ++k)
        EXPECT_GT(places[k].size(), 8u) << "place " << k << " is hardly random";
}

// Hands out the bytes of the given names in turn, one name per call.
skein::RandomBytes scripted(std::vector<std::string> names) {
    auto next = std::make_shared<size_t>(0);
    return [names = std::move(names), next](unsigned char* bytes, size_t count) {
        const std::string& name = names.at((*next)++ % names.size());
        // Bytes below 62 pick the alphabet's entry at that index: A-Z, a-z, 0-9.
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>(i < name.size() ? alphabet.find(name[i]) : 255);
    };
}

TEST(RunDirectoryTest, AnExistingNameIsNeverReusedAndTheNextOneIsTried) {
    vx::test::TempDir root;
    std::filesystem::create_directory(root.path() / "run-AAAAAAAA");
    vx::test::writeFile((root.path() / "run-BBBBBBBB").string(), "a file");
    const auto directory =
        skein::createRunDirectory(root.path(), scripted({"AAAAAAAA", "BBBBBBBB", "Cz09Cz09"}));
    EXPECT_EQ(directory, root.path() / "run-Cz09Cz09");
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "run-AAAAAAAA"));
    EXPECT_EQ(vx::test::readFile((root.path() / "run-BBBBBBBB").string()), "a file");
}

TEST(RunDirectoryTest, FailuresNameTheTemplate) {
    vx::test::TempDir root;
    const std::string expected = "cannot create run log directory: " + root.file("run-XXXXXXXX");
    // Every name taken.
    std::filesystem::create_directory(root.path() / "run-AAAAAAAA");
    EXPECT_EQ(errorOf([&] { skein::createRunDirectory(root.path(), scripted({"AAAAAAAA"})); }), expected);
    // A root that is a file.
    vx::test::writeFile(root.file("file"), "");
    EXPECT_EQ(errorOf([&] { skein::createRunDirectory(root.path() / "file"); }),
              "cannot create run log directory: " + root.file("file") + "/run-XXXXXXXX");
}

} // namespace
