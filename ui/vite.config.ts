import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The window serves exactly these files from the program: one page, one main
// script, one stylesheet, the preview and self-test modules and the vendor logo.
// Nothing is inlined, so every asset stays a file the policy allows from 'self'.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
});
