// Getting the round signature over the network: the two drand relays first,
// then the beacon mirror on Arweave. Only the origins of config.js are used
// (the page's CSP allows no others).
import { ARWEAVE_GATEWAY, FETCH_TIMEOUT_MS, PRIMARY_RELAY, QUICKNET, SECONDARY_RELAY } from "./config.js";
import { parseBeaconJson } from "./beacon.js";

async function request(url, init = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), FETCH_TIMEOUT_MS);
  try {
    return await fetch(url, { ...init, signal: controller.signal, cache: "no-store", credentials: "omit" });
  } finally {
    clearTimeout(timer);
  }
}

const message = (e) => (e && e.message ? e.message : String(e));

async function fetchFromRelays(round) {
  let lastError = "";
  for (const relay of [PRIMARY_RELAY, SECONDARY_RELAY]) {
    const url = `${relay}/${QUICKNET.chainHash}/public/${round}`;
    try {
      const response = await request(url);
      if (!response.ok) {
        lastError = `drand fetch ${url} -> HTTP ${response.status}`;
        continue;
      }
      return parseBeaconJson(await response.text());
    } catch (e) {
      lastError = `drand fetch ${url} -> ${message(e)}`;
    }
  }
  throw new Error(`Could not fetch drand beacon for round ${round} from API or relay: ${lastError}`);
}

async function fetchFromArweave(round) {
  const query =
    `query { transactions(tags: [{ name: "App-Name", values: ["Lateryn"] }, ` +
    `{ name: "Open-Round", values: ["${round}"] }], first: 1) { edges { node { id } } } }`;
  const search = await request(`${ARWEAVE_GATEWAY}/graphql`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ query }),
  });
  if (!search.ok) throw new Error(`Arweave GraphQL error: HTTP ${search.status}`);
  const found = await search.json();
  const id = found?.data?.transactions?.edges?.[0]?.node?.id;
  // The id becomes a path on the gateway: accept only an Arweave transaction id.
  if (typeof id !== "string" || !/^[A-Za-z0-9_-]{43}$/.test(id))
    throw new Error(`Arweave mirror: no beacon found for round ${round}`);
  const data = await request(`${ARWEAVE_GATEWAY}/${id}`);
  if (!data.ok) throw new Error(`Arweave data fetch error: HTTP ${data.status}`);
  return parseBeaconJson(await data.text());
}

/** Returns { beacon, source } with source "live drand API" or "Arweave mirror". */
export async function fetchBeacon(round) {
  try {
    return { beacon: await fetchFromRelays(round), source: "live drand API" };
  } catch {
    try {
      return { beacon: await fetchFromArweave(round), source: "Arweave mirror" };
    } catch {
      throw new Error(
        `Could not fetch beacon for round ${round} from live API or Arweave mirror. Use manual paste.`,
      );
    }
  }
}
