// A payload.bin capsule's plaintext written straight into a file the person
// chooses, where the browser lets a page save that way (the File System
// Access API's save picker). Nothing of the payload stays in the browser, so
// memory stays bounded even where IndexedDB lives in memory (a private
// window). The browser writes into a file of its own beside the target and
// moves it into place only when the writer is closed, after the tag has
// verified; abort discards it.

/** Whether this browser offers a save picker to the page. */
export function canSaveToFile() {
  return typeof globalThis.showSaveFilePicker === "function";
}

/**
 * Asks where to save `name`: a line and a button before `anchor`, because
 * the picker needs the person's click. `passwordChecked` says whether the
 * metadata has already shown the password right. Resolves with the chosen file's
 * handle, or null when the person dismisses the picker or it fails (the
 * page then keeps the file in the browser instead).
 */
export function askWhereToSave(name, passwordChecked, anchor) {
  const note = document.createElement("p");
  note.id = "save-file-note";
  note.textContent =
    (passwordChecked ? "The beacon and your password are right. " : "") +
    `Choose where to save ${name}: it is written there as it is decrypted, and kept only if the capsule ` +
    "proves undamaged at the end.";
  const button = document.createElement("button");
  button.type = "button";
  button.id = "save-file-btn";
  button.className = "primary full";
  button.textContent = `Save ${name}…`;
  const box = document.createElement("div");
  box.id = "save-file";
  box.append(note, button);
  anchor.before(box);
  return new Promise((resolve) => {
    button.addEventListener(
      "click",
      async () => {
        box.remove();
        try {
          resolve(await globalThis.showSaveFilePicker({ suggestedName: name }));
        } catch {
          resolve(null);
        }
      },
      { once: true },
    );
  });
}

/**
 * A sink over the chosen file: pieces are written as they come; close
 * returns { savedAs } with the file's name; abort discards what was written
 * and removes the file when the picker left it empty.
 */
export async function fileSink(handle) {
  const writable = await handle.createWritable();
  return {
    write: (bytes) => writable.write(bytes),
    async close() {
      await writable.close();
      return { savedAs: handle.name };
    },
    async abort() {
      try {
        await writable.abort();
        if (handle.remove && (await handle.getFile()).size === 0) await handle.remove();
      } catch {
        // nothing more to undo
      }
    },
  };
}
