// export: sub-databases and their pairs as one JSON document on standard
// output, written piece by piece.
#include <algorithm>
#include <ostream>

#include "commands.h"
#include "console.h"
#include "progress.h"
#include "store_access.h"

namespace zebcfg {
namespace {

struct Listing {
  std::string name;
  std::vector<std::string> keys;
};

// An ostream buffer over the console, so that export writes through the same
// locked standard output as everything else.
class ConsoleBuf final : public std::streambuf {
 public:
  ConsoleBuf() { setp(buffer_, buffer_ + sizeof buffer_); }
  ~ConsoleBuf() override { sync(); }
  bool failed() const { return failed_; }

 protected:
  int overflow(int c) override {
    if (sync() != 0) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    const std::ptrdiff_t n = pptr() - pbase();
    if (n > 0 && !writeOut(std::string_view(pbase(), static_cast<size_t>(n)))) failed_ = true;
    setp(buffer_, buffer_ + sizeof buffer_);
    return failed_ ? -1 : 0;
  }

 private:
  char buffer_[1 << 16];
  bool failed_ = false;
};

}  // namespace

int runExport(Session& session, const Invocation& inv) {
  std::vector<std::string> names;
  Outcome failure;
  if (!listSubDbNames(session, &names, &failure)) {
    complain(session.explain("export: the store refused to list its sub-databases", failure));
    return kExitRefused;
  }
  if (!inv.subDbs.empty()) {
    // Each sub-database once, however often it is named: import refuses a
    // document that names one twice.
    std::vector<std::string> chosen;
    for (const auto& wanted : inv.subDbs) {
      if (std::find(names.begin(), names.end(), wanted) == names.end()) {
        complain("export: no sub-database named " + quoteName(wanted));
        return kExitRefused;
      }
      if (std::find(chosen.begin(), chosen.end(), wanted) == chosen.end()) chosen.push_back(wanted);
    }
    names = std::move(chosen);
  }

  // Keys first, so that the progress line knows the whole amount.
  std::vector<Listing> listings;
  uint64_t total = 0;
  bool skipped = false;
  for (const auto& name : names) {
    Listing listing{name, {}};
    bool exists = false;
    if (!listKeys(session, name, &listing.keys, &exists, &failure)) {
      if (failure.busy()) {
        complain(session.explain("export: the store refused to list " + quoteName(name), failure));
        return kExitRefused;
      }
      // One unreadable entry (for example a pair planted in the main table,
      // which lists like a sub-database) must not cost the rest: the document
      // goes out without it and the exit status says it is incomplete.
      complain(session.explain("export: skipping " + quoteName(name) + ", which cannot be read", failure));
      skipped = true;
      continue;
    }
    if (!exists) continue;  // dropped since the names were listed
    total += listing.keys.size();
    listings.push_back(std::move(listing));
  }

  HostServices::instance().holdReports(true);
  int status = kExitOk;
  {
    Progress progress("export", total);
    ConsoleBuf buffer;
    std::ostream out(&buffer);
    ExportWriter writer(out);
    writer.begin();
    for (const auto& listing : listings) {
      Pairs pairs;
      if (!readValues(
              session, listing.name, listing.keys, &pairs, [&](uint64_t n) { progress.advance(n); },
              &failure)) {
        out.flush();
        progress.finish();
        complain(session.explain(
            "export: the store refused to read " + quoteName(listing.name) + "; the output is incomplete",
            failure));
        status = kExitRefused;
        break;
      }
      writer.beginSubDb(listing.name);
      for (const auto& [key, value] : pairs) writer.pair(key, value);
      writer.endSubDb();
      if (buffer.failed()) break;  // nobody reads any more
    }
    if (status == kExitOk) writer.end();
    out.flush();
    if (buffer.failed() || !flushOut()) {
      progress.finish();  // zebcfg says that standard output refused
      status = kExitRefused;
    }
  }
  HostServices::instance().holdReports(false);
  if (status == kExitOk && skipped) {
    complain("export: the document lacks the sub-databases named above");
    status = kExitRefused;
  }
  return status;
}

}  // namespace zebcfg
