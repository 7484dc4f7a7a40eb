#pragma once
// Pairing and sync, the whole component.
//
// Two devices of one user pair with a six-word code (diceware.hpp) and keep
// their secrets in step through a WebDAV relay that never sees a value.
//
//   pairing  diceware.hpp  the 256-word list, drawing and reading codes
//            spake.hpp     SPAKE2 on Ed25519 (interoperable with python spake2)
//            pairing.hpp   the sealed handoff of repository id and key seed,
//                          and the pairing link
//   sync     transport.hpp the relay: WebDAV over HTTPS with a bearer token
//            engine.hpp    one round: layout, sealing, conflict rule, counts
//
// Labels (each one HKDF info and/or associated data, never reused):
//   "SPAKE2 pw", "SPAKE2 arbitrary element"  SPAKE2's own (spake.hpp)
//   kIdInitiator, kIdResponder              SPAKE2 identities
//   kHandoffLabel                           handoff key and handoff AD
//   kSyncKeyLabel                           sync key from the handoff's seed
//   kNamesLabel                             relay object names
//   kObjectsLabel                           relay object sealing key
//   kManifestLabel, kRecordLabel            relay objects' AD
//
// Why this shape: the key never travels (only a seed, sealed under a key
// only the two SPAKE2 parties hold); a device writes only objects of its
// own, so no write races another's and a relay needs nothing but plain
// WebDAV; everything on the relay is sealed and bound to its name, so the
// relay can withhold or replay, and replays lose to newer versions.

#include "tresk/sync/diceware.hpp"
#include "tresk/sync/engine.hpp"
#include "tresk/sync/pairing.hpp"
#include "tresk/sync/spake.hpp"
#include "tresk/sync/transport.hpp"
