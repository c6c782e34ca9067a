// Defaults a program declared (Store::setDefaults, in this process) as
// zebcfg, another process, shows them: beside the value, in place of a
// missing one, after a reset, and from a backup copy.
#include <gtest/gtest.h>
#include <zebsdk/client.h>

#include <optional>
#include <string>
#include <vector>

#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

namespace zc = zebsdk::client;
using nlohmann::json;

TEST(ZebcfgDefaults, GetShowsTheDeclaredDefaultBesideTheValueAndInPlaceOfAMissingOne) {
  const Profile p = Profile::ofThisProcess();
  // Closed before zebcfg runs: under Wine one process at a time opens a store.
  {
    zc::Store store = zc::Store::open(zc::HostServices());
    ASSERT_TRUE(store) << store.openError().message();
    ASSERT_TRUE(store.setDefaults("app", {{"theme", "light"}, {"size", "12"}, {"blob", "\xff\xfe"}}));
    ASSERT_TRUE(store.set("app", "theme", "dark"));
    ASSERT_TRUE(store.set("app", "plain", "x"));
  }

  const struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::optional<std::string> err;  // "": nothing on standard error; nullopt: not looked at
  } cases[] = {
      {{"get", "app", "theme"}, 0, "dark\n", "zebcfg: get: declared default: \"light\"\n"},
      {{"get", "--raw", "app", "theme"}, 0, "dark", "zebcfg: get: declared default: \"light\"\n"},
      {{"get", "app", "plain"}, 0, "x\n", ""},
      {{"get", "app", "size"},
       1,
       "",
       "zebcfg: get: no value for key \"size\" in sub-database \"app\"; its declared default is \"12\"\n"},
      {{"get", "app", "nokey"}, 1, "", "zebcfg: get: no value for key \"nokey\" in sub-database \"app\"\n"},
      {{"get", "--json", "app", "theme"}, 0, "{\"default\":\"light\",\"value\":\"dark\"}\n", ""},
      {{"get", "--json", "app", "size"},
       1,
       "{\"default\":\"12\",\"value\":null}\n",
       "zebcfg: get: no value for key \"size\" in sub-database \"app\"; its declared default is \"12\"\n"},
      {{"get", "--json", "app", "blob"},
       1,
       "{\"default\":{\"hex\":\"fffe\"},\"value\":null}\n",
       std::nullopt},
      {{"get", "--json", "app", "plain"}, 0, "{\"default\":null,\"value\":\"x\"}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.args[1].rfind("--", 0) == 0 ? " " + c.args[1] : std::string()));
    const Result r = run(p, c.args);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(r.out, c.out);
    if (c.err) {
      EXPECT_EQ(r.err, *c.err);
    }
  }

  // A reset here shows in the other process as the default again.
  {
    zc::Store store = zc::Store::open(zc::HostServices());
    ASSERT_TRUE(store.reset("app", "theme"));
  }
  Result r = run(p, {"get", "--json", "app", "theme"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.out, "{\"default\":\"light\",\"value\":null}\n");

  // The defaults travel with the data file: a backup copy shows them.
  r = run(p, {"backup"});
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string prefix = "backup written to ";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  const std::string copy = r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1);
  r = run(p, {"get", "--file", copy, "app", "size"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_TRUE(contains(r.err, "its declared default is \"12\"")) << r.err;

  // Listed like any sub-database.
  r = run(p, {"subdbs"});
  EXPECT_TRUE(contains(r.out, std::string(zc::kDefaultsSubDb) + "\n")) << r.out;
}

}  // namespace
}  // namespace zebcfgtest
