import { useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { normalizeError } from "../../api/errors";
import { useAlive } from "../../components/useAlive";

const QUOTE_DELAY_MS = 350;

/**
 * The amount to pay for the chosen top-up: asked a moment after the choice settles, once per amount; an
 * answer for an amount no longer chosen is dropped, and a failure can be retried.
 */
export function useQuote(chosen: number | null, valid: boolean) {
  const [quote, setQuote] = useState<{ amount: number; money: string } | null>(null);
  const [quoteError, setQuoteError] = useState<string | null>(null);
  const [retries, setRetries] = useState(0);
  const quoteRef = useRef(quote);
  const generation = useRef(0);
  const alive = useAlive();

  useEffect(() => {
    const g = ++generation.current;
    setQuoteError(null);
    if (!valid || chosen === null || quoteRef.current?.amount === chosen) return;
    const timer = setTimeout(() => {
      api.topupQuote(chosen).then(
        (money) => {
          if (g !== generation.current || !alive.current) return;
          quoteRef.current = { amount: chosen, money };
          setQuote(quoteRef.current);
        },
        (reason) => {
          if (g === generation.current && alive.current) setQuoteError(normalizeError(reason).message);
        },
      );
    }, QUOTE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [chosen, valid, retries]);

  const quoted = quote !== null && quote.amount === chosen ? quote : null;
  return { quoted, quoteError, retryQuote: () => setRetries((n) => n + 1) };
}
