// What the layers below the database manager ask of it: the database it
// opened and the test write that proves it writable. The manager implements
// it; recovery reaches it through currentDbOwner() (env/current_parts.h), so
// recovery never includes the manager, which drives recovery.
#pragma once

#include "storage/kmd_write_result.h"

namespace zebsdk {

class KDataBase;

class DbOwner {
 public:
  // The open database, or null before the opening sequence made one.
  virtual KDataBase* database() const = 0;
  // Not a pure question: fails without a database; otherwise runs the test
  // write and succeeds while the database is valid, else gives why.
  virtual StepResult checkDbWritable() = 0;

 protected:
  ~DbOwner() = default;
};

}  // namespace zebsdk
