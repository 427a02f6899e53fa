// Demo answers of the information pages (model market, shop) for preview mode.
import type { DemoConfig } from "./scenario";
import type { MarketAnswer, MarketModel, ShopCatalog, ShopItem } from "../api/infoTypes";

interface Helpers {
  demo: DemoConfig;
  wait(ms: number): Promise<void>;
  fail(code: string, message: string): { code: string; message: string };
  log(...parts: unknown[]): void;
}

const GROUPS = ["Codex 专线", "默认分组"];
export const SHOP_ORIGIN = "https://shop.vorn.example";

function tokenModel(id: string, input: number, output: number, extra: Partial<MarketModel> = {}): MarketModel {
  return {
    id, description: "", kind: "tokens", input, output, cache: input / 10, cacheWrite: null, perCall: null,
    tiers: [], groups: GROUPS, codex: false, ...extra,
  };
}

export function demoMarket(): MarketAnswer {
  const codexOnly = { groups: GROUPS, codex: true };
  return {
    currency: { symbol: "$", rate: 1, tokens: false },
    groups: [
      { name: "Codex 专线", desc: "稳定优先", ratio: 0.8 },
      { name: "默认分组", desc: "通用", ratio: 1 },
    ],
    vendors: [
      {
        name: "OpenAI",
        models: [
          tokenModel("gpt-5-codex", 1.25, 10, { ...codexOnly, description: "为 Codex 调校的编程模型。" }),
          tokenModel("gpt-5", 1.25, 10, codexOnly),
          tokenModel("gpt-5-mini", 0.25, 2, codexOnly),
          tokenModel("gpt-5-nano", 0.05, 0.4, { groups: ["默认分组"] }),
        ],
      },
      {
        name: "Anthropic",
        models: [
          tokenModel("claude-sonnet-4-5", 3, 15, {
            groups: ["默认分组"], cacheWrite: 3.75, description: "长上下文按输入长度分档计价。",
            tiers: [
              { upTo: 200_000, input: 3, output: 15, cache: 0.3, cacheWrite: 3.75 },
              { upTo: null, input: 6, output: 22.5, cache: 0.6, cacheWrite: 7.5 },
            ],
          }),
          tokenModel("claude-opus-4-1", 15, 75, { groups: ["默认分组"], cacheWrite: 18.75 }),
          tokenModel("claude-haiku-4-5", 1, 5, { groups: ["默认分组"] }),
        ],
      },
      {
        name: "Google",
        models: [
          tokenModel("gemini-2.5-pro", 1.25, 10, { groups: ["默认分组"] }),
          tokenModel("gemini-2.5-flash", 0.3, 2.5, { groups: ["默认分组"] }),
        ],
      },
      {
        name: "Midjourney",
        models: [
          {
            id: "mj-imagine", description: "按次计费的绘图模型。", kind: "request", input: null, output: null, cache: null,
            cacheWrite: null, perCall: 0.1, tiers: [], groups: ["默认分组"], codex: false,
          },
          {
            id: "deep-research", description: "按实际用量动态计费。", kind: "dynamic", input: null, output: null, cache: null,
            cacheWrite: null, perCall: null, tiers: [], groups: ["默认分组"], codex: false,
          },
        ],
      },
    ],
    modelCount: 11,
  };
}

const CATEGORIES: [string, [string, string, number, string[]][]][] = [
  ["ChatGPT", [
    ["chatgpt-plus-month", "ChatGPT Plus 月卡", 158, ["官方直充", "自动发货"]],
    ["chatgpt-pro-month", "ChatGPT Pro 月卡", 1580, ["官方直充"]],
    ["chatgpt-team-seat", "ChatGPT Team 席位", 220, ["团队"]],
    ["chatgpt-plus-year", "ChatGPT Plus 年卡", 1688, ["官方直充", "年付"]],
  ]],
  ["Claude", [
    ["claude-pro-month", "Claude Pro 月卡", 187.5, ["官方直充"]],
    ["claude-max-5x", "Claude Max 5x", 799, ["高用量"]],
    ["claude-max-20x", "Claude Max 20x", 1599, ["高用量"]],
  ]],
  ["Gemini", [
    ["gemini-advanced", "Gemini Advanced 月卡", 145, ["自动发货"]],
    ["gemini-ultra", "Gemini Ultra 月卡", 1799, []],
    ["google-one-2tb", "Google One 2TB", 68, ["存储"]],
  ]],
  ["其他", [
    ["cursor-pro", "Cursor Pro 月卡", 145, ["编程"]],
    ["midjourney-basic", "Midjourney 基础版", 72, ["绘图"]],
    ["perplexity-pro", "Perplexity Pro 月卡", 145, []],
  ]],
];

export function demoShop(images: boolean): ShopCatalog {
  let n = 0;
  const groups = CATEGORIES.map(([name, products]) => ({
    name,
    items: products.map(([slug, title, price, tags]): ShopItem => {
      const soldOut = slug === "gemini-ultra";
      const stock = soldOut ? "已售罄" : ["库存充足", "库存 12", "库存紧张", "有货"][n++ % 4];
      return {
        slug, title, detail: tags.length > 1 ? "官方渠道 · 当天到账" : "",
        price: Number.isInteger(price) ? `¥${price}` : `¥${price.toFixed(2)}`,
        soldOut, image: images ? `${SHOP_ORIGIN}/uploads/covers/${slug}.png` : null, tags, stock,
      };
    }),
  }));
  return { groups, fetchedAt: Date.now() };
}

type Method = (...args: never[]) => Promise<unknown>;

export function infoMocks({ demo, wait, fail, log }: Helpers): Record<"market" | "shop", Method> {
  return {
    async market() {
      await wait(500);
      if (demo.state === "linefail") throw fail("network", "模型价格暂时读不到，请检查网络后重试。");
      return demoMarket();
    },
    async shop(force = false) {
      await wait(450);
      log("读取商城", force ? "（强制刷新）" : "");
      if (demo.open === "shop-error") throw fail("server", "商城暂时无法访问，请稍后重试。");
      if (demo.open === "shop-empty") return { groups: [], fetchedAt: Date.now() };
      return demoShop(demo.open !== "shop-noimg");
    },
  };
}
