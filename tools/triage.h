#pragma once
// Decides, in list order and before any work, what becomes of each input:
// converted, or refused, skipped or dropped with the reason. Every shard of a
// job array sees every input of the list, so the inputs of other shards are
// registered too: two inputs whose outputs collide are judged the same way in
// every shard, and only the first of them is converted anywhere.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "engine/plan/conversion_plan.h"
#include "tools/batch_report.h"
#include "tools/batch_task.h"
#include "tools/convert_plan.h"

namespace reelmill {

struct Verdict {
  enum class Kind { Convert, Drop, End };
  Kind kind = Kind::Convert;
  Outcome outcome = Outcome::Failed;  // for End
  Problem reason;
};

class Triage {
 public:
  // `reportPath` (empty without a report) is neither converted nor written over.
  Triage(const Plan& plan, const std::string& reportPath);

  // Registers `task`; when it is of this shard (`own`), says what becomes of
  // it. A path named again is dropped, and so are the inputs of other shards
  // once registered.
  Verdict Judge(const Task& task, bool own);

 private:
  const Plan& plan_;
  std::string reportKey_;
  std::optional<FileIdentity> report_;
  ListClaims claims_;
};

// Where `task` converts to, as the engine's plan takes it.
ConversionTarget TargetOf(const Plan& plan, const Task& task);

}  // namespace reelmill
