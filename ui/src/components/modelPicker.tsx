import { useEffect, useMemo, useState } from "react";
import type { ModelEntry } from "../api/types";
import { Select } from "./controls";
import { VendorIcon } from "./vendorIcon";

/** The distinct vendors of a list, in the order of their first entry. */
export function vendorsOf(models: readonly ModelEntry[]): string[] {
  return [...new Set(models.map((m) => m.vendor))];
}

/** The entry a vendor tab selects: its preferred entry, else its first. */
export function tabChoice(models: readonly ModelEntry[], vendor: string): ModelEntry | undefined {
  const own = models.filter((m) => m.vendor === vendor);
  return own.find((m) => m.preferred) ?? own[0];
}

export function ModelPicker({ id, label, models, value, onChange, openList = false }: {
  id: string;
  label: string;
  models: readonly ModelEntry[];
  value: string | null;
  onChange: (id: string) => void;
  /** Preview only: the list starts open. */
  openList?: boolean;
}) {
  const vendors = useMemo(() => vendorsOf(models), [models]);
  const selected = models.find((m) => m.id === value);
  const [active, setActive] = useState(() => selected?.vendor ?? vendors[0] ?? "");

  // The active tab follows the selection when it changes vendor; a tab chosen by
  // hand stays while the selection does not.
  const selectedVendor = selected?.vendor;
  useEffect(() => {
    if (selectedVendor !== undefined) {
      if (selectedVendor !== active) setActive(selectedVendor);
    } else if (!vendors.includes(active) && vendors.length > 0) {
      setActive(vendors[0]);
    }
    // Only the selection's vendor and the vendor list decide; `active` is read, not watched.
  }, [selectedVendor, vendors]);

  const options = models
    .filter((m) => m.vendor === active)
    .map((m) => ({ value: m.id, label: m.id, hint: m.hint || undefined, tag: m.recommended ? "推荐" : undefined }));
  const shown = options.some((o) => o.value === value) ? value : null;

  return (
    <div className="picker">
      {vendors.length > 1 && (
        <div className="pills picker-vendors" role="tablist" aria-label="模型厂商">
          {vendors.map((vendor) => (
            <button
              key={vendor}
              type="button"
              role="tab"
              className="pill"
              aria-selected={vendor === active}
              onClick={() => {
                setActive(vendor);
                const choice = tabChoice(models, vendor);
                if (choice) onChange(choice.id);
              }}
            >
              <VendorIcon name={vendor} size={14} />
              {vendor}
            </button>
          ))}
        </div>
      )}
      <Select id={id} label={label} value={shown} options={options} onChange={onChange} mono defaultOpen={openList} />
    </div>
  );
}
