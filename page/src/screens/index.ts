// The screens that boot mounts. Each screen is a module in this folder whose mount function is
// exported here with one line, for example:
//   export { mountSetupScreen } from "./setup";
// Boot mounts whichever of them exist, always in the order of SCREEN_MOUNT_ORDER (./types.ts).
// Each screen's markup lives inside its panel (panel-<name>) in index.html.
export { mountSetupScreen } from "./setup";
export { mountEnrollScreen } from "./enroll";
export { mountLimitsScreen } from "./limits";
export { mountStatusScreen } from "./status";
export { mountChatScreen } from "./chat";
export { mountCreditsScreen } from "./credits";
export { mountDiagnosticsScreen } from "./diagnostics";
