// The instructor's faults sealed to the bench's key, so that the bench's own user name and password (which its
// student can read) do not show them: NaCl's box (X25519, XSalsa20, Poly1305) from a key pair made for this
// command alone, its public half and the nonce in front, in base64 — what the bench opens with its run's key.
import nacl from 'tweetnacl';

function toBase64(bytes) {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
}

function fromBase64(text) {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

// The payload for pasteurizer/NAME/instructor/command: {"sealed": "..."} holding `command`'s JSON; null when
// `benchKey` is not a key.
export function sealCommand(benchKey, command) {
  let key;
  try {
    key = fromBase64(benchKey);
  } catch {
    return null;
  }
  if (key.length !== nacl.box.publicKeyLength) return null;
  const sender = nacl.box.keyPair();
  const nonce = nacl.randomBytes(nacl.box.nonceLength);
  const box = nacl.box(new TextEncoder().encode(JSON.stringify(command)), nonce, key, sender.secretKey);
  const all = new Uint8Array(sender.publicKey.length + nonce.length + box.length);
  all.set(sender.publicKey, 0);
  all.set(nonce, sender.publicKey.length);
  all.set(box, sender.publicKey.length + nonce.length);
  return JSON.stringify({ sealed: toBase64(all) });
}
