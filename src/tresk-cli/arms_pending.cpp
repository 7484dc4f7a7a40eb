// The arms not built yet. Building an arm moves its line out of this file
// into the arm's own.
#include "tresk/cli/dispatch.hpp"

namespace tresk::cli {

Outcome cmd_manifest(Context& ctx, const Manifest&) { return not_available(ctx); }

}  // namespace tresk::cli
