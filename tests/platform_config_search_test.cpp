// SPDX-License-Identifier: MIT
// Where the configuration is found: the working folder, the user's folder, the system's,
// or only the file the operator named.

#include "ConfigSearch.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

using ::testing::ElementsAre;

namespace {

// Sets up a scratch tree with a working, a home, an XDG and a system folder and asks
// FindConfiguration where IAP.ini is. The environment is passed in as a map, so the variables of
// the machine running the test play no part. The folders exist from the start but are empty; Put
// adds the file to one of them, and Find returns both the places considered and the one that has
// it.
struct Places {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    TempFolder root;
    std::filesystem::path work = root.Path() / "work";
    std::filesystem::path home = root.Path() / "home";
    std::filesystem::path xdg = root.Path() / "xdg";
    std::filesystem::path system = root.Path() / "etc";
    Places()
    {
        for (const auto& folder : {work, home / ".config" / "korvan", xdg / "korvan", system})
            std::filesystem::create_directories(folder);
    }
    // The stream is a temporary, so the file is flushed and closed before Put returns and a Find
    // right after it sees it.
    void Put(const std::filesystem::path& folder) const { std::ofstream(folder / "IAP.ini") << "[DEVICELIST]\n"; }
    ConfigSearch Find(std::map<std::string, std::string> env, std::optional<std::filesystem::path> chosen = {}) const
    {
        // Keeps a variable that is not set (nullopt) apart from one set to an empty text, as the
        // XDG cases need both.
        auto lookup = [env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        return FindConfiguration(work, chosen, "IAP.ini", lookup, system);
    }
};

TEST(ConfigSearch, TakesTheFirstPlaceThatHasTheFile)
{
    Places p;
    const std::map<std::string, std::string> env = {{"HOME", p.home.string()}, {"XDG_CONFIG_HOME", p.xdg.string()}};
    ConfigSearch none = p.Find(env);
    // The folder under home is absent from the list: a usable XDG_CONFIG_HOME takes its place and
    // is not tried in addition to it.
    EXPECT_THAT(none.places, ElementsAre(p.work / "IAP.ini", p.xdg / "korvan" / "IAP.ini", p.system / "IAP.ini"));
    EXPECT_FALSE(none.found);
    EXPECT_EQ(DescribePlaces(none.places), (p.work / "IAP.ini").string() + ", " +
                                               (p.xdg / "korvan" / "IAP.ini").string() + ", " +
                                               (p.system / "IAP.ini").string());

    // The file is added from the last place to the first, so each new one has to win over those
    // already there.
    p.Put(p.system);
    EXPECT_EQ(p.Find(env).found, p.system / "IAP.ini");
    p.Put(p.xdg / "korvan");
    EXPECT_EQ(p.Find(env).found, p.xdg / "korvan" / "IAP.ini");
    p.Put(p.work);
    EXPECT_EQ(p.Find(env).found, p.work / "IAP.ini");
}

TEST(ConfigSearch, UserFolderFollowsTheXdgRules)
{
    Places p;
    const struct {
        std::map<std::string, std::string> env;
        // None where neither HOME nor XDG_CONFIG_HOME is set: the user's place then drops out of
        // the list and leaves two.
        std::optional<std::filesystem::path> user;
    } cases[] = {
        {{{"HOME", p.home.string()}}, p.home / ".config" / "korvan" / "IAP.ini"},
        {{{"HOME", p.home.string()}, {"XDG_CONFIG_HOME", ""}}, p.home / ".config" / "korvan" / "IAP.ini"},
        // A relative value is not a base directory: ignored, not taken from the current folder.
        {{{"HOME", p.home.string()}, {"XDG_CONFIG_HOME", "cfg"}}, p.home / ".config" / "korvan" / "IAP.ini"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        ConfigSearch search = p.Find(c.env);
        if (c.user)
            EXPECT_THAT(search.places, ElementsAre(p.work / "IAP.ini", *c.user, p.system / "IAP.ini"));
        else
            EXPECT_THAT(search.places, ElementsAre(p.work / "IAP.ini", p.system / "IAP.ini"));
    }
}

TEST(ConfigSearch, ChosenFileIsTheOnlyPlace)
{
    Places p;
    // A file the search would normally take first. With a chosen path it must not serve as a
    // fallback, even though the chosen one is missing.
    p.Put(p.work);
    const auto chosen = p.root.Path() / "elsewhere.ini";
    ConfigSearch missing = p.Find({}, chosen);
    EXPECT_THAT(missing.places, ElementsAre(chosen));
    EXPECT_FALSE(missing.found);
    // Something broken at a place is found there and reported by the reader, not skipped
    // for a file further down the list.
    std::filesystem::create_symlink(p.root.Path() / "nowhere", chosen);
    // The link leads nowhere, so a check that follows links would call it absent; it has to count
    // as found all the same.
    EXPECT_EQ(p.Find({}, chosen).found, chosen);
}

} // namespace
