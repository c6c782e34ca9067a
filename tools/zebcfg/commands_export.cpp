// export: sub-databases and their pairs as one JSON document on standard
// output, written piece by piece.
#include <algorithm>
#include <ostream>

#include "commands.h"
#include "console.h"
#include "host_callbacks.h"
#include "progress.h"
#include "store_access.h"

namespace zebcfg {
namespace {

struct Listing {
  std::string name;
  std::vector<std::string> keys;
};

// What the document will hold, listed before a byte of it is written.
struct Plan {
  std::vector<Listing> listings;
  uint64_t total = 0;    // pairs, so that the progress line knows the whole amount
  bool skipped = false;  // a sub-database could not be listed and is left out
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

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

// The sub-databases to export: every one, or those named, each once however
// often it is named (import refuses a document that names one twice).
int chooseSubDbs(Session& session, const std::vector<std::string>& wanted, std::vector<std::string>* names) {
  Outcome failure;
  if (!listSubDbNames(session, names, &failure)) {
    complain(session.explain("export: the store refused to list its sub-databases", failure));
    return refusalStatus(session, failure);
  }
  if (wanted.empty()) return kExitOk;
  std::vector<std::string> chosen;
  for (const auto& name : wanted) {
    if (!contains(*names, name)) {
      complain("export: no sub-database named " + quoteName(name));
      return kExitNotFound;
    }
    if (!contains(chosen, name)) chosen.push_back(name);
  }
  *names = std::move(chosen);
  return kExitOk;
}

// Adds the keys of one sub-database to the plan. One unreadable entry (for
// example a pair planted in the main table, which lists like a
// sub-database) must not cost the rest: the document goes out without it
// and the exit status says it is incomplete. A busy store ends the export.
int planSubDb(Session& session, const std::string& name, Plan* plan) {
  Listing listing{name, {}};
  bool exists = false;
  Outcome failure;
  if (!listKeys(session, name, &listing.keys, &exists, &failure)) {
    if (failure.busy()) {
      complain(session.explain("export: the store refused to list " + quoteName(name), failure));
      return kExitBusy;
    }
    complain(session.explain("export: skipping " + quoteName(name) + ", which cannot be read", failure));
    plan->skipped = true;
    return kExitOk;
  }
  if (!exists) return kExitOk;  // dropped since the names were listed
  plan->total += listing.keys.size();
  plan->listings.push_back(std::move(listing));
  return kExitOk;
}

int planExport(Session& session, const std::vector<std::string>& names, Plan* plan) {
  for (const auto& name : names) {
    const int status = planSubDb(session, name, plan);
    if (status != kExitOk) return status;
  }
  return kExitOk;
}

// One export document on standard output, written piece by piece, with the
// reports held back so that none lands inside it.
class Document {
 public:
  Document(Session& session, uint64_t total) : session_(session), progress_("export", total) {}

  int write(const std::vector<Listing>& listings) {
    int status = kExitOk;
    writer_.begin();
    for (const auto& listing : listings) {
      if (!writeSubDb(listing)) {
        status = failedStatus_;
        break;
      }
      if (buffer_.failed()) break;  // nobody reads any more
    }
    if (status == kExitOk) writer_.end();
    out_.flush();
    if (buffer_.failed() || !flushOut()) {
      progress_.finish();  // zebcfg says that standard output refused
      status = kExitOutput;
    }
    return status;
  }

 private:
  // False when the store refused a read (said on standard error).
  bool writeSubDb(const Listing& listing) {
    Pairs pairs;
    Outcome failure;
    if (!readValues(
            session_, listing.name, listing.keys, &pairs, [&](uint64_t n) { progress_.advance(n); },
            &failure)) {
      out_.flush();
      progress_.finish();
      complain(session_.explain(
          "export: the store refused to read " + quoteName(listing.name) + "; the output is incomplete",
          failure));
      failedStatus_ = refusalStatus(session_, failure);
      return false;
    }
    writer_.beginSubDb(listing.name);
    for (const auto& [key, value] : pairs) writer_.pair(key, value);
    writer_.endSubDb();
    return true;
  }

  // Declared first, so released last: the queued reports follow the
  // document's last byte.
  ReportHold hold_;
  Session& session_;
  int failedStatus_ = kExitRefused;  // why writeSubDb gave false
  Progress progress_;
  ConsoleBuf buffer_;
  std::ostream out_{&buffer_};
  ExportWriter writer_{out_};
};

}  // namespace

int runExport(Session& session, const Invocation& inv) {
  std::vector<std::string> names;
  Plan plan;
  int status = chooseSubDbs(session, inv.subDbs, &names);
  if (status == kExitOk) status = planExport(session, names, &plan);
  if (status != kExitOk) return status;
  status = Document(session, plan.total).write(plan.listings);
  if (status == kExitOk && plan.skipped) {
    complain("export: the document lacks the sub-databases named above");
    status = kExitRefused;
  }
  return status;
}

}  // namespace zebcfg
