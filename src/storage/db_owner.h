// What the layers below the database manager ask of it: the database it
// opened and the test write that proves it writable. The manager implements
// it; recovery reaches it through currentDbOwner() (env/current_parts.h), so
// recovery never includes the manager, which drives recovery.
#pragma once

namespace zebsdk {

class KDataBase;

class DbOwner {
 public:
  // The open database, or null before the opening sequence made one.
  virtual KDataBase* database() const = 0;
  // Not a pure question: false without a database; otherwise runs the test
  // write and gives whether the database is valid.
  virtual bool checkDbWritable() = 0;

 protected:
  ~DbOwner() = default;
};

}  // namespace zebsdk
