// The page's one error value: a kind ("capsule", "beacon", "timelock",
// "envelope", "open") and a message. Its text is the kind as a prefix and the
// message, as the desktop program words the same failures. Texts that carry
// their own prefix (the beacon adapter's) have no kind.

export class OpenerError extends Error {
  constructor(kind, detail) {
    super(kind ? `${kind}: ${detail}` : detail);
    this.kind = kind;
    this.detail = detail;
  }
}

export const capsuleError = (detail) => new OpenerError("capsule", detail);
export const beaconError = (detail) => new OpenerError("beacon", detail);
export const timelockError = (detail) => new OpenerError("timelock", detail);
export const envelopeError = (detail) => new OpenerError("envelope", detail);
export const openError = (detail) => new OpenerError("open", detail);
