// Receipts put aside: parking the receipt on screen, the list of those parked at the sales point,
// and taking one back (the receipt on screen, if any, is parked in its place in the same step).
// The host keeps them, so they outlast a restart and a sign-out. A receipt taken back is sold at
// the catalogue's prices of now; until the receipt next changes, its lines whose price changed
// show the old one, and the products that left the catalogue are named.
import { useEffect, useRef, useState } from 'preact/hooks';

import { failureText } from '../core/errors';
import type { CartLine, ParkedSummary, Product } from '../core/types';
import { listParkedReceipts, parkReceipt, takeParkedReceipt } from '../host/hostCommands';
import type { PosSession } from '../session/usePosSession';
import { wireLine } from './cart';
import { atCurrentPrices, type TakenBack } from './parkedPrices';
import type { Checkout } from './useCheckout';

/** What changed in a receipt taken back: the old unit prices by line key, the lines dropped. */
export type TakenBackNotes = Omit<TakenBack, 'lines'>;

/** The list open over the receipt: the receipts as read when it opened, and the chosen row. */
export interface ParkedList {
  receipts: ParkedSummary[];
  chosen: number;
}

export interface Parking {
  /** The receipts parked at this sales point, as last read. */
  parked: ParkedSummary[];
  /** The open list; null while it is closed. */
  list: ParkedList | null;
  /** Parks the receipt on screen, unless it is empty. */
  park: () => Promise<void>;
  /** Opens the list, the latest receipt chosen; with nothing parked it stays closed. */
  openList: () => Promise<void>;
  /** Moves the choice up (-1) or down (+1). */
  moveChoice: (step: 1 | -1) => void;
  /** Takes the chosen receipt back and closes the list. */
  takeChosen: () => Promise<void>;
  closeList: () => void;
  /** Reads the receipts parked at the sales point again (another desk of the point may park too). */
  refreshParked: () => void;
  /** What changed in the receipt taken back last, while the receipt is as it was taken back. */
  takenBack: TakenBackNotes | null;
}

// The receipts parked at the sales point, as last read: at sign-in and after each change. A failed
// read keeps what is shown; the next change reads again.
function useParkedReceipts(pointId: string | null) {
  const [parked, setParked] = useState<ParkedSummary[]>([]);
  const refresh = async (point: string) => {
    try {
      setParked(await listParkedReceipts(point));
    } catch {
      // Shown as it was.
    }
  };
  useEffect(() => {
    setParked([]);
    if (pointId !== null) void refresh(pointId);
  }, [pointId]);
  return { parked, setParked, refresh };
}

// What changed in the receipt taken back last. The notes hold for the receipt first drawn with
// them; any change of it (a line added, changed or removed, the receipt paid, parked or cleared)
// makes a new one, and ends them.
function useTakenBackNotes(cart: CartLine[]) {
  const [notes, setNotes] = useState<TakenBackNotes | null>(null);
  const noted = useRef<{ notes: TakenBackNotes; cart: CartLine[] } | null>(null);
  if (notes !== null && noted.current?.notes !== notes) noted.current = { notes, cart };
  const takenBack = notes !== null && noted.current?.cart === cart ? notes : null;
  return { takenBack, setNotes };
}

/** The receipt of `lines` as parked now at the sales point. */
const parkedNow = (pointId: string, lines: CartLine[]) => ({
  pointId,
  parkedAt: new Date().toISOString(),
  lines: lines.map(wireLine),
});

// Takes the parked receipt `id` back at the prices of `catalogue`; the lines on screen, if any, are
// parked in its place in the same step.
async function takeBack(pointId: string, id: number, lines: CartLine[], catalogue: Product[]): Promise<TakenBack> {
  const replacement = lines.length > 0 ? parkedNow(pointId, lines) : null;
  return atCurrentPrices((await takeParkedReceipt(pointId, id, replacement)).lines, catalogue);
}

// The list open over the receipt: opened with the receipts read then, the latest chosen; closed
// when the sales point changes.
function useParkedList(
  pos: Pick<PosSession, 'heldSession' | 'showError'>,
  pointId: string | null,
  setParked: (receipts: ParkedSummary[]) => void,
) {
  const [list, setList] = useState<ParkedList | null>(null);
  useEffect(() => setList(null), [pointId]);

  const openList = async () => {
    const held = pos.heldSession();
    if (held === null) return;
    let receipts: ParkedSummary[];
    try {
      receipts = await listParkedReceipts(held.pointId);
    } catch (e) {
      pos.showError(failureText(e));
      return;
    }
    setParked(receipts);
    if (receipts.length > 0) setList({ receipts, chosen: receipts.length - 1 });
  };

  const moveChoice = (step: 1 | -1) =>
    setList((open) =>
      open === null ? null : { ...open, chosen: Math.min(Math.max(open.chosen + step, 0), open.receipts.length - 1) },
    );
  return { list, setList, openList, moveChoice };
}

export function useParking(
  pos: Pick<PosSession, 'session' | 'heldSession' | 'showError' | 'products'>,
  till: Pick<Checkout, 'cart' | 'handOver'>,
): Parking {
  const pointId = pos.session?.pointId ?? null;
  const { parked, setParked, refresh } = useParkedReceipts(pointId);
  const { list, setList, openList, moveChoice } = useParkedList(pos, pointId, setParked);
  // The catalogue as it is when the receipt comes back, not as it was when the key was pressed.
  const catalogue = useRef(pos.products);
  catalogue.current = pos.products;
  const { takenBack, setNotes } = useTakenBackNotes(till.cart);

  const park = async () => {
    const held = pos.heldSession();
    if (held === null || till.cart.length === 0) return;
    const parkedHere = await till.handOver(async (lines) => {
      await parkReceipt(parkedNow(held.pointId, lines));
      return [];
    });
    if (parkedHere) await refresh(held.pointId);
  };

  const takeChosen = async () => {
    const held = pos.heldSession();
    const chosen = list?.receipts[list.chosen];
    setList(null);
    if (held === null || chosen === undefined) return;
    const back: { taken?: TakenBack } = {};
    const taken = await till.handOver(async (lines) => {
      back.taken = await takeBack(held.pointId, chosen.id, lines, catalogue.current);
      return back.taken.lines;
    });
    if (taken && back.taken !== undefined) {
      const { was, dropped } = back.taken;
      setNotes(was.size > 0 || dropped.length > 0 ? { was, dropped } : null);
    }
    // Taken or not, the list is read again.
    await refresh(held.pointId);
  };

  const refreshParked = () => {
    const held = pos.heldSession();
    if (held !== null) void refresh(held.pointId);
  };

  return {
    parked,
    list,
    park,
    openList,
    moveChoice,
    takeChosen,
    closeList: () => setList(null),
    refreshParked,
    takenBack,
  };
}
