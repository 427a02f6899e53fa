// Small vendor logos for model names and vendor labels. The marks are simple
// shapes of our own, drawn in a 24 × 24 box; names no row knows get a letter badge.
import metaLogo from "../assets/meta.svg";

const svg = (body: string) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">${body}</svg>`)}`;

const LOGOS = {
  claude: svg(
    '<g stroke="#d97757" stroke-width="2.6" stroke-linecap="round"><path d="M12 3v18M3 12h18M5.6 5.6l12.8 12.8M18.4 5.6 5.6 18.4"/></g>',
  ),
  openai: svg(
    '<path fill="#000" d="M12 2.5a4.5 4.5 0 0 1 4.3 3.2 4.5 4.5 0 0 1 3.9 6.3 4.5 4.5 0 0 1-3.9 6.3 4.5 4.5 0 0 1-8.6 0A4.5 4.5 0 0 1 3.8 12a4.5 4.5 0 0 1 3.9-6.3A4.5 4.5 0 0 1 12 2.5zm0 5.3a4.2 4.2 0 1 0 0 8.4 4.2 4.2 0 0 0 0-8.4z"/>',
  ),
  gemini: svg('<path fill="#3d7bf4" d="M12 2c.6 5.4 4.6 9.4 10 10-5.4.6-9.4 4.6-10 10-.6-5.4-4.6-9.4-10-10 5.4-.6 9.4-4.6 10-10z"/>'),
  grok: svg('<path fill="#000" d="M10.5 3a8 8 0 0 1 6.9 12l-2-2a5.3 5.3 0 1 0-2.6 2.6l6.6 6.4h-3.7l-3.4-3.3A8 8 0 1 1 10.5 3z"/>'),
  xai: svg('<path fill="#000" d="M3 4h3.6l5.4 7.2L17.4 4H21l-7.2 9.6L21 20h-3.6L12 13.9 6.6 20H3l7.2-6.4z"/>'),
  deepseek: svg(
    '<path fill="#4d6bfe" d="M21.5 7c-.8.4-1.4 1-1.9 1.7A9 9 0 1 0 12 21a9 9 0 0 0 8.4-5.9c-1.6.9-3.7.5-4.8-1l-2.1 1.5c-.5-1.8 0-3.7 1.4-4.9 1.9-1.6 4.7-1.3 6.2.6.5-1.5.6-3 .4-4.3z"/>',
  ),
  zhipu: svg(
    '<g fill="#3859ff"><circle cx="6" cy="6" r="2.4"/><circle cx="12" cy="6" r="2.4"/><circle cx="18" cy="6" r="2.4"/><circle cx="12" cy="12" r="2.4"/><circle cx="6" cy="18" r="2.4"/><circle cx="12" cy="18" r="2.4"/><circle cx="18" cy="18" r="2.4"/></g>',
  ),
  kimi: svg('<path fill="#000" d="M5 3h3.6v7.6L15.2 3h4.4l-7 7.7L20 21h-4.4l-5.5-7.6-1.5 1.6V21H5z"/>'),
  moonshot: svg('<path fill="#000" d="M14.5 2.5a9.5 9.5 0 1 0 7 13.6A8 8 0 0 1 14.5 2.5z"/>'),
  minimax: svg(
    '<path fill="none" stroke="#e2167e" stroke-width="2.6" stroke-linecap="round" d="M3 14V9m4.5 10V5M12 16V8m4.5 11V5M21 14V9"/>',
  ),
  qwen: svg('<path fill="#615ced" d="m12 2 8.7 5v10L12 22l-8.7-5V7zm0 5.2L7.8 9.6v4.8l4.2 2.4 4.2-2.4V9.6z"/>'),
  doubao: svg('<path fill="#1e7cf5" d="M7.5 3.5c3 0 4.5 2.2 4.5 5 0-2.8 1.5-5 4.5-5 3.3 0 5 3 5 6.5 0 6-6.5 10.5-9.5 10.5S2.5 16 2.5 10c0-3.5 1.7-6.5 5-6.5z"/>'),
  wenxin: svg('<path fill="#2468f2" d="M12 2.5c3.6 4.4 7 8 7 11.5a7 7 0 0 1-14 0c0-3.5 3.4-7.1 7-11.5z"/>'),
  hunyuan: svg(
    '<circle cx="12" cy="12" r="9.5" fill="#0a6cff"/><path fill="#fff" d="M12 2.5a4.75 4.75 0 0 1 0 9.5 4.75 4.75 0 0 0 0 9.5 9.5 9.5 0 0 1 0-19z"/>',
  ),
  mistral: svg(
    '<g fill="#fa520f"><rect x="3" y="4" width="4" height="16"/><rect x="17" y="4" width="4" height="16"/><rect x="7" y="8" width="4" height="4"/><rect x="13" y="8" width="4" height="4"/><rect x="10" y="12" width="4" height="4"/></g>',
  ),
  meta: metaLogo,
} as const;

export interface VendorRow {
  pattern: RegExp;
  vendor: string;
  logo: string;
  mono: boolean;
}

/** Looked up in this order; the first row whose pattern matches wins. */
export const VENDOR_ROWS: readonly VendorRow[] = [
  { pattern: /anthropic|claude/i, vendor: "Claude", logo: LOGOS.claude, mono: false },
  { pattern: /openai|chatgpt|^gpt|^o\d|codex|dall-?e|whisper|^tts|text-embedding/i, vendor: "OpenAI", logo: LOGOS.openai, mono: true },
  { pattern: /google|gemini|gemma|imagen|veo/i, vendor: "Gemini", logo: LOGOS.gemini, mono: false },
  { pattern: /grok/i, vendor: "Grok", logo: LOGOS.grok, mono: true },
  { pattern: /xai|x\.ai/i, vendor: "xAI", logo: LOGOS.xai, mono: true },
  { pattern: /deepseek/i, vendor: "DeepSeek", logo: LOGOS.deepseek, mono: false },
  { pattern: /智谱|zhipu|glm|cogview|cogvideo/i, vendor: "Zhipu", logo: LOGOS.zhipu, mono: false },
  { pattern: /kimi/i, vendor: "Kimi", logo: LOGOS.kimi, mono: true },
  { pattern: /moonshot|月之暗面/i, vendor: "Moonshot AI", logo: LOGOS.moonshot, mono: true },
  { pattern: /minimax|abab/i, vendor: "MiniMax", logo: LOGOS.minimax, mono: false },
  { pattern: /阿里|alibaba|通义|qwen|qwq|wan\d/i, vendor: "Qwen", logo: LOGOS.qwen, mono: false },
  { pattern: /字节|bytedance|豆包|doubao|火山|seedream|seedance/i, vendor: "Doubao", logo: LOGOS.doubao, mono: false },
  { pattern: /百度|baidu|文心|ernie|wenxin/i, vendor: "Wenxin", logo: LOGOS.wenxin, mono: false },
  { pattern: /腾讯|tencent|混元|hunyuan/i, vendor: "Hunyuan", logo: LOGOS.hunyuan, mono: false },
  { pattern: /mistral|codestral|pixtral/i, vendor: "Mistral", logo: LOGOS.mistral, mono: false },
  { pattern: /meta|llama/i, vendor: "Meta", logo: LOGOS.meta, mono: false },
];

export function vendorRow(name: string): VendorRow | null {
  return VENDOR_ROWS.find((row) => row.pattern.test(name)) ?? null;
}

/** A stable hue for a name: hue = (hue × 31 + code point) mod 360 over its code points. */
export function nameHue(text: string): number {
  let hue = 0;
  for (const ch of text) hue = (hue * 31 + (ch.codePointAt(0) ?? 0)) % 360;
  return hue;
}

export function letterOf(name: string): string {
  const first = Array.from(name)[0];
  return first ? first.toUpperCase() : "?";
}

export function VendorIcon({ name, size = 16 }: { name: string; size?: number }) {
  const row = vendorRow(name);
  if (!row) {
    return (
      <span
        className="vi vi-letter"
        aria-hidden="true"
        style={{ width: size, height: size, fontSize: Math.round(size * 0.62), ["--h" as string]: nameHue(name) }}
      >
        {letterOf(name)}
      </span>
    );
  }
  if (row.mono) {
    const image = `url("${row.logo}")`;
    return (
      <span
        className="vi vi-mono"
        aria-hidden="true"
        style={{ width: size, height: size, maskImage: image, WebkitMaskImage: image }}
      />
    );
  }
  return <img className="vi" src={row.logo} width={size} height={size} alt="" aria-hidden="true" draggable={false} />;
}
