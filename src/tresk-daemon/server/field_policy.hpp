#pragma once
// Whether moving a value from one secret into a field of another would let
// it out under looser rules than its own.

#include "tresk/vault/meta.hpp"

namespace tresk::daemon::server {

// True when `source` releases under stricter rules than `target` in any of
// three ways: a stricter approval mode, view protection the target lacks, or
// allowed directories the target's do not keep to (an unrestricted target,
// or a target directory outside every source directory, compared by path
// components as stored).
bool looser_release_policy(const vault::SecretMeta& source, const vault::SecretMeta& target);

}  // namespace tresk::daemon::server
