/** The pages of the shell's navigation. */
export type PageId =
  | "home" | "logs" | "models" | "wallet" | "keys" | "shop" | "status"
  | "announcements" | "support" | "config" | "diagnose" | "install";
