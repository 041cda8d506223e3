import type { WorkerStore } from "../store";

/**
 * Wires one screen: looks up its elements (requireElement / allElements, throwing when one is
 * missing), attaches its handlers, and may subscribe to the store and start its own calls.
 */
export type MountScreen = (store: WorkerStore) => void;

/** The screens in the order boot mounts them. */
export const SCREEN_MOUNT_ORDER = [
  "mountSetupScreen",
  "mountEnrollScreen",
  "mountLimitsScreen",
  "mountStatusScreen",
  "mountChatScreen",
  "mountCreditsScreen",
  "mountDiagnosticsScreen",
] as const;

export type ScreenMountName = (typeof SCREEN_MOUNT_ORDER)[number];

export type ScreenMounts = Partial<Record<ScreenMountName, MountScreen>>;
