import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // Each file starts its own browser and server; up to three files run side by side.
    fileParallelism: true,
    maxWorkers: 3,
    // Pages wait on demo answers and a cold browser start; polls get room for that.
    expect: { poll: { timeout: 8000, interval: 50 } },
  },
});
