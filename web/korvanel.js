// The page's script: runs korvanel's maker and Patcher, compiled to
// WebAssembly, over the files the user picks. The build puts
// `korvanelEmbedded` (the modules and the stubs, base64) in front of this
// text, so the page needs no other file and works from a file URL, where a
// page may not fetch its neighbours or start a worker from a file.
//
// Each run happens in a worker of its own, made from a Blob URL and ended
// after the run, so the page never freezes and the run's memory (the files
// inside the module) is given back at once.
"use strict";

// The failures a run of each program can end with, in the order of their
// values (maker::Failure in maker/maker.h, patcher::Failure in
// patcher/patcher.h), which each module reports after its run.
var korvanelFailureNames = {
  maker: ["none", "usage", "load_error", "ips_missing", "ips_invalid", "name_invalid",
          "cannot_open", "cannot_write", "original_missing", "original_unreadable",
          "original_unchanged"],
  patcher: ["none", "seek", "invalid_patch", "write", "load", "not_found", "already_patched",
            "wrong_file", "read", "too_many_arguments"],
};

// What each failure means, in plain words, and what to do about it. The
// console keeps the programs' own words; the page shows the sentence beside
// it.
var korvanelSentences = {
  maker: {
    usage: "The maker was not given exactly one IPS file: choose one and make again.",
    load_error: "The maker could not read the Patcher it puts in front of the patch: " +
                "reload the page and make again.",
    ips_missing: "The IPS file could not be read: choose it again.",
    ips_invalid: "This is not an IPS patch: an IPS file begins with PATCH and ends with EOF, " +
                 "with nothing behind it. Choose the patch's .ips file.",
    name_invalid: "The file to patch must be a DOS file name: at most 12 characters, such as " +
                  "TOOL.EXE.",
    cannot_open: "The patch executable needs a name of its own: not empty, with no folder in " +
                 "it, not . or .., and not the IPS file's name nor the file to patch's in any " +
                 "spelling that DOS or Windows reads as it (tool.exe or TOOL.EXE. for " +
                 "TOOL.EXE). Choose another name, such as NEWTOOL.EXE.",
    cannot_write: "The patch executable could not be written whole, most likely for lack of " +
                  "memory: close other tabs or windows and make again.",
    original_missing: "The original file could not be read: choose it again.",
    original_unreadable: "The original file could not be read: choose it again.",
    original_unchanged: "The patch leaves this file as it is, so it is not the file the patch " +
                        "was made for: choose the original, unpatched file.",
  },
  patcher: {
    seek: "The Patcher could not reach a place in the patch executable or in the file to " +
          "patch: the patch executable is damaged. Get it again from its author. No file " +
          "was changed: the patched copy is offered only after a success.",
    invalid_patch: "This is neither a patch executable nor an IPS file, or it is damaged or " +
                   "cut short: choose the patch as its author gave it. No file was changed.",
    write: "The patched file could not be written whole, most likely for lack of memory: " +
           "close other tabs or windows and apply again. No file was changed.",
    load: "The patch executable could not be read: choose it again.",
    not_found: "The Patcher could not open the file to patch: choose it again and apply again.",
    already_patched: "This file has been patched with this patch already: there is nothing " +
                     "left to do, and nothing to download. Your file is as the patch makes it.",
    wrong_file: "This is not the file this patch was made for (another version of it, or " +
                "another file): nothing was changed. Choose the file the patch's author names.",
    read: "The file to patch could not be read whole: choose it again and apply again. " +
          "No file was changed.",
    // The programs' Patcher alone ends so: the page's is given no arguments.
    too_many_arguments: "The Patcher was given more than one file to patch: give it one.",
  },
};

// The sentence for the failure of value `value` that a run of `program`
// ("maker" or "patcher") ended with; null for none and for a value the page
// does not know.
function korvanelExplain(program, value) {
  const name = korvanelFailureNames[program][value];
  return name === undefined || name === "none" ? null : korvanelSentences[program][name];
}

(function () {
  // --- The worker: one run of one module --------------------------------------
  //
  // Its source is this function's text. The message names the run and holds
  // the compiled module and the inputs (File objects are handed over without
  // a copy). The files are streamed straight into the module's memory, a
  // chunk at a time, so nothing but the module's memory holds them whole;
  // the result is one copy out of it, a Blob. The reply holds the console
  // bytes, the run's status and the result (and for the Patcher the number
  // of records it wrote and the target's CRC-32 before and after), or
  // `failure` when the run could not take place (the job's `tooLarge` text
  // when its files do not fit the module's memory). A "check" asks the
  // Patcher whether its file is a patch executable: the status is 1 when it
  // is. A "preview" runs the Patcher over a patch executable with no file to
  // patch, for what it shows when it runs.
  function workerMain() {
    async function run(job) {
      const consolePieces = [];
      let memory = null;
      const imports = {
        env: {
          korvanel_console_output(at, count) {
            consolePieces.push(new Uint8Array(memory.buffer, at >>> 0, count >>> 0).slice());
          },
        },
      };
      const program = new WebAssembly.Instance(job.module, imports).exports;
      memory = program.memory;

      // The module's addresses and sizes are 32 bits wide: its memory ends
      // at 4 GiB, and what the run holds (the patch and the file to patch,
      // or the IPS file and the patch executable made of it) must fit there.
      const memoryEnd = 2 ** 32;
      let reserved = memory.buffer.byteLength;
      function reserve(size) {
        if (size > memoryEnd - reserved) throw {tooLarge: true};
        const at = program.korvanel_reserve(size) >>> 0;
        if (at === 0) {
          throw new Error("There is not enough memory for a file of " + size + " bytes: " +
                          "close other tabs or windows and try again.");
        }
        reserved += size;
        return at;
      }
      function placeBytes(bytes) {
        const at = reserve(bytes.length);
        new Uint8Array(memory.buffer, at, bytes.length).set(bytes);
        return at;
      }
      // A stream rather than FileReaderSync: each synchronous read costs the
      // worker milliseconds of waiting whatever its length, and a stream's
      // chunks are small. A file that delivers other than its size, or that
      // can no longer be read (it changed, moved or was removed after it was
      // picked: the browser then reports only a "network error" or the
      // like), is refused, and never written past its reservation. `room`
      // more bytes are reserved behind the file's.
      async function placeFile(file, room = 0) {
        const at = reserve(file.size + room);
        const changed = new Error(file.name + " changed or was removed after it was chosen: " +
                                  "choose it again.");
        const reader = file.stream().getReader();
        let done = 0;
        for (;;) {
          let part;
          try {
            part = await reader.read();
          } catch (error) {
            throw changed;
          }
          if (part.done) break;
          if (part.value.length > file.size - done) throw changed;
          new Uint8Array(memory.buffer, at + done, part.value.length).set(part.value);
          done += part.value.length;
        }
        if (done !== file.size) throw changed;
        return at;
      }

      let status;
      let records;
      let crcs;
      let endedBy;
      if (job.kind === "make") {
        const encoder = new TextEncoder();
        const stub = placeBytes(job.stub);
        const name = placeBytes(encoder.encode(job.ipsName + "\0"));
        const ips = await placeFile(job.ips);
        const input = encoder.encode(job.input);
        const inputAt = placeBytes(input);
        let originalName = 0;
        let original = 0;
        if (job.original) {
          originalName = placeBytes(encoder.encode(job.originalName + "\0"));
          original = await placeFile(job.original);
        }
        status = program.korvanel_make(stub, job.stub.length, name, ips, job.ips.size, inputAt,
                                       input.length, originalName, original,
                                       job.original ? job.original.size : 0);
        endedBy = program.korvanel_make_failure();
      } else if (job.kind === "check") {
        status = program.korvanel_is_patch_executable(await placeFile(job.file), job.file.size);
      } else if (job.kind === "preview") {
        program.korvanel_preview(await placeFile(job.file), job.file.size);
      } else {
        // Room for a trailer behind the patch, which a plain IPS file is
        // given; the target last, so that a record past its end grows it in
        // place.
        const patch = await placeFile(job.patch, 104);
        const name = placeBytes(new TextEncoder().encode(job.target.name + "\0"));
        const target = await placeFile(job.target);
        status = program.korvanel_apply(patch, job.patch.size, target, job.target.size, name);
        records = program.korvanel_records_applied() >>> 0;
        endedBy = program.korvanel_apply_failure();
        crcs = [program.korvanel_crc32_before() >>> 0, program.korvanel_crc32_after() >>> 0];
      }

      const resultAt = program.korvanel_result_data() >>> 0;
      const resultSize = program.korvanel_result_size() >>> 0;
      // One view of a Blob holds at most about 2 GiB, so the result is
      // handed over in views of at most 1 GiB.
      const pieces = [];
      for (let at = 0; at < resultSize; at += 2 ** 30) {
        pieces.push(new Uint8Array(memory.buffer, resultAt + at, Math.min(2 ** 30, resultSize - at)));
      }
      const result = resultAt === 0 ? null
          : new Blob(pieces, {type: "application/octet-stream"});
      let consoleSize = 0;
      for (const part of consolePieces) consoleSize += part.length;
      const consoleBytes = new Uint8Array(consoleSize);
      let at = 0;
      for (const part of consolePieces) {
        consoleBytes.set(part, at);
        at += part.length;
      }
      return {console: consoleBytes, status, result, records, crcs, endedBy,
              memoryBytes: memory.buffer.byteLength};
    }

    self.onmessage = async (event) => {
      let reply;
      try {
        reply = await run(event.data);
      } catch (error) {
        reply = {failure: error && error.tooLarge ? event.data.tooLarge
                          : String(error && error.message ? error.message : error)};
      }
      self.postMessage(reply);
    };
  }

  const workerUrl = URL.createObjectURL(
      new Blob(["(" + workerMain.toString() + ")();\n"], {type: "text/javascript"}));

  // A worker takes milliseconds to start, so the next run's is started ahead:
  // when the page loads and after each run. One that failed to load is passed
  // over; the run then starts a worker of its own, which reports why.
  let spareWorker = null;
  function startSpareWorker() {
    const worker = new Worker(workerUrl);
    worker.onerror = (event) => {
      event.preventDefault();
      worker.failed = true;
    };
    spareWorker = worker;
  }
  function takeWorker() {
    let worker = spareWorker;
    spareWorker = null;
    if (worker === null || worker.failed) {
      if (worker !== null) worker.terminate();
      worker = new Worker(workerUrl);
    }
    return worker;
  }
  startSpareWorker();

  // --- Embedded bytes -----------------------------------------------------------

  const decoded = new Map();
  function embedded(name) {
    if (!decoded.has(name)) {
      const text = atob(korvanelEmbedded[name]);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      decoded.set(name, bytes);
    }
    return decoded.get(name);
  }

  // The modules, each compiled once for the page (asynchronously: a page may
  // not compile a module of more than 4 KiB on its main thread) and handed to
  // every run's worker. A worker that compiled its own would start each run
  // in the browser's first, unoptimised code.
  const compiledModules = new Map();
  function compiled(name) {
    if (!compiledModules.has(name)) compiledModules.set(name, WebAssembly.compile(embedded(name)));
    return compiledModules.get(name);
  }

  // --- What the page shows --------------------------------------------------------

  // The characters of the bytes 0x80 to 0xFF in code page 437, in which the
  // trailer holds the target's name and the information line: DOS shows
  // these bytes as these characters, and the Windows console converts them.
  const codePage437High =
      "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

  // The console text as the console would show it: the NUL bytes, which a
  // console prints as nothing, left out, and CR LF as one line break. The
  // maker's console is UTF-8, as the names typed into the page are; the
  // Patcher's is code page 437, as DOS and Windows show it.
  function consoleText(bytes, codePage437) {
    const kept = bytes.filter((byte) => byte !== 0);
    let text;
    if (codePage437) {
      text = "";
      for (const byte of kept) {
        text += byte < 0x80 ? String.fromCharCode(byte) : codePage437High[byte - 0x80];
      }
    } else {
      text = new TextDecoder("utf-8").decode(kept);
    }
    return text.replace(/\r\n/g, "\n");
  }

  function formatSize(bytes) {
    const exact = bytes.toLocaleString("en") + (bytes === 1 ? " byte" : " bytes");
    if (bytes < 1024) return exact;
    const units = ["KiB", "MiB", "GiB"];
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      ++unit;
    }
    return exact + " (" + value.toFixed(value < 10 ? 1 : 0) + " " + units[unit] + ")";
  }

  // A CRC-32 as IPS tools and archive listings write it: 8 hex digits.
  const formatCrc = (crc) => crc.toString(16).toUpperCase().padStart(8, "0");

  // Shows `text` in the failure box `box`, or hides the box for null.
  function showProblem(box, text) {
    box.textContent = text || "";
    box.hidden = !text;
  }

  // --- Placing files into the pickers --------------------------------------------
  //
  // Every pick and every drop is numbered as it comes. Sorting a drop by
  // content reads its files, which for a large file takes seconds, so a
  // later pick or drop can be placed before an earlier drop is sorted: a
  // file goes into its field only when no later pick or drop has put one
  // there.
  let lastPlacement = 0;
  const placedBy = new Map();
  function place(input, files, placement) {
    if ((placedBy.get(input.id) || 0) > placement) return;
    placedBy.set(input.id, placement);
    input.files = files;
    input.dispatchEvent(new Event("change", {bubbles: true}));
  }

  // A file picker that also takes a file dropped on its zone, and shows the
  // picked file's name and size. A new file clears what was said about a
  // missing one.
  function setUpPicker(input) {
    const zone = input.closest(".drop");
    const size = document.getElementById(input.id + "-size");
    const show = (event) => {
      // The user's own pick (the page's placements are no trusted events).
      if (event && event.isTrusted) placedBy.set(input.id, ++lastPlacement);
      const file = input.files[0];
      size.textContent = file ? file.name + ": " + formatSize(file.size) : "";
      if (file) {
        showProblem(document.getElementById(input.id + "-problem"), null);
        input.removeAttribute("aria-invalid");
      }
    };
    input.addEventListener("change", show);
    zone.addEventListener("dragover", (event) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
      zone.classList.add("over");
    });
    zone.addEventListener("dragleave", () => zone.classList.remove("over"));
    zone.addEventListener("drop", (event) => {
      event.preventDefault();
      // The zone says which field it is: the panel's drop by content is not wanted.
      event.stopPropagation();
      zone.classList.remove("over");
      if (event.dataTransfer.files.length === 0) return;
      place(input, event.dataTransfer.files, ++lastPlacement);
    });
    show();
  }

  // Runs `job` on the Patcher in a worker of its own, for a question the
  // page asks of a file: the worker's reply, or null when the run cannot
  // take place (a file larger than the module's memory, one that cannot be
  // read).
  async function askPatcher(job) {
    const module = await compiled("patcher").catch(() => null);
    if (module === null) return null;
    const worker = takeWorker();
    return new Promise((resolve) => {
      const end = (reply) => {
        worker.terminate();
        if (spareWorker === null) startSpareWorker();
        resolve(reply);
      };
      worker.onmessage = (event) => end(event.data.failure === undefined ? event.data : null);
      worker.onerror = (event) => {
        event.preventDefault();
        end(null);
      };
      worker.postMessage({...job, module});
    });
  }

  // Whether the Patcher finds its trailer and IPS header in `file`, as its
  // run would (behind a signing tool's certificate table too); false when
  // the check cannot run.
  async function isPatchExecutable(file) {
    const reply = await askPatcher({kind: "check", file});
    return reply !== null && reply.status === 1;
  }

  // The id of the file field that `file` belongs to, told by its content,
  // when it is dropped on `panel`: an IPS file by its "PATCH" header, and a
  // patch executable as the Patcher tells one, go to the patch field on the
  // Apply panel, which applies either; on the Make panel an IPS file goes to
  // the maker's field. Anything else is a file to patch on the Apply panel,
  // the original on the Make panel. Throws when the file cannot be read.
  async function fieldFor(file, panel) {
    const head = new Uint8Array(await file.slice(0, 5).arrayBuffer());
    const ips = head.length === 5 && String.fromCharCode(...head) === "PATCH";
    if (ips) return panel === "apply" ? "patch-file" : "ips-file";
    if (await isPatchExecutable(file)) return "patch-file";
    return panel === "apply" ? "target-file" : "original-file";
  }

  // Files dropped anywhere on a panel, outside a picker's own zone: each goes
  // to the field its content says. One that cannot be read is named in the
  // panel's failure box, and the others are placed all the same.
  async function placeDropped(files, panel) {
    const placement = ++lastPlacement;
    const unreadable = [];
    for (const file of files) {
      let id;
      try {
        id = await fieldFor(file, panel);
      } catch (error) {
        unreadable.push(file.name);
        continue;
      }
      const one = new DataTransfer();
      one.items.add(file);
      place(document.getElementById(id), one.files, placement);
    }
    if (unreadable.length !== 0) {
      showProblem(document.getElementById(panel + "-problem"),
                  unreadable.join(", ") + (unreadable.length === 1 ? " was" : " were") +
                  " not placed, as it could not be read: choose it again.");
    }
  }
  for (const panel of document.querySelectorAll("main > section")) {
    panel.addEventListener("dragover", (event) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    });
    panel.addEventListener("drop", (event) => {
      event.preventDefault();
      placeDropped(Array.from(event.dataTransfer.files), panel.dataset.panel);
    });
  }
  // A file dropped beside the panels would make the browser leave the page
  // for it.
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => event.preventDefault());

  // --- The panels -----------------------------------------------------------------------

  // One panel of the page: its form, console, status line and the download
  // that a successful run leaves behind it. `program` ("maker" or
  // "patcher") is the program it runs, whose console the Patcher's is read in
  // code page 437.
  function Panel(name, program) {
    this.name = name;
    this.program = program;
    this.codePage437 = program === "patcher";
    this.form = document.getElementById(name + "-form");
    this.button = document.getElementById(name);
    this.console = document.getElementById(name + "-console");
    this.consoleLabel = document.getElementById(name + "-console-label");
    this.problem = document.getElementById(name + "-problem");
    this.section = this.form.closest("section");
    this.busy = this.form.querySelector(".busy");
    this.status = this.section.querySelector(".status");
    this.downloadUrl = null;
  }

  Panel.prototype.clear = function () {
    const old = document.getElementById(this.name + "-download");
    if (old) old.remove();
    if (this.downloadUrl) URL.revokeObjectURL(this.downloadUrl);
    this.downloadUrl = null;
    this.showConsole("");
    this.console.removeAttribute("data-done");
    this.console.removeAttribute("data-memory-bytes");
    showProblem(this.problem, null);
    for (const box of this.section.querySelectorAll(".drop .problem")) showProblem(box, null);
    for (const shown of this.section.querySelectorAll(".after-run")) shown.hidden = true;
    this.status.textContent = "";
  };

  // The console shows `text`, and is out of sight while it has none.
  Panel.prototype.showConsole = function (text) {
    this.console.textContent = text;
    this.console.hidden = text === "";
    this.consoleLabel.hidden = text === "";
  };

  // Runs `job` in a worker of its own; `resultName` names the download a
  // result becomes, and `succeeded(reply)` is called after a success, with
  // the worker's reply, and the run counts as ended once what it returns has
  // settled. A failed run gets the sentence for the failure its program
  // reports. A run that
  // takes longer than a moment shows its progress.
  Panel.prototype.run = function (job, resultName, succeeded) {
    this.clear();
    this.button.disabled = true;
    const worker = takeWorker();
    const slow = setTimeout(() => { this.busy.hidden = false; }, 150);
    const end = async (reply) => {
      clearTimeout(slow);
      worker.terminate();
      if (spareWorker === null) startSpareWorker();
      this.busy.hidden = true;
      this.button.disabled = false;
      if (reply.failure !== undefined) {
        showProblem(this.problem, reply.failure);
      } else {
        const text = consoleText(reply.console, this.codePage437);
        this.showConsole(text);
        this.console.setAttribute("data-memory-bytes", String(reply.memoryBytes));
        if (reply.result) {
          this.offer(reply.result, resultName);
          await succeeded(reply);
        } else {
          showProblem(this.problem, korvanelExplain(this.program, reply.endedBy) ||
                      "The run ended without a result: its console above says why.");
        }
      }
      this.console.setAttribute("data-done", "1");
    };
    worker.onmessage = (event) => end(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      end({failure: "The run failed: " + (event.message || "the worker could not start") + "."});
    };
    compiled(job.moduleName).then(
        (module) => worker.postMessage({...job, module}),
        (error) => end({failure: "The run failed: " + error.message + "."}));
  };

  Panel.prototype.offer = function (blob, name) {
    this.downloadUrl = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.id = this.name + "-download";
    link.className = "download";
    link.href = this.downloadUrl;
    link.download = name;
    link.textContent = "Download " + name + ", " + formatSize(blob.size);
    this.status.append(link);
  };

  // Stops a run whose inputs are missing, saying which one beside its picker.
  Panel.prototype.missing = function (input, what) {
    this.clear();
    showProblem(document.getElementById(input.id + "-problem"), "Choose " + what + " first.");
    input.setAttribute("aria-invalid", "true");
    input.focus();
  };

  // What the Patcher shows when it runs `patch` (a Blob), up to its search
  // for the file to patch: its run where no file is there, without the last
  // line, which says that none was found. Null when it cannot run.
  async function preview(patch) {
    const reply = await askPatcher({kind: "preview", file: patch});
    if (reply === null) return null;
    const text = consoleText(reply.console, true);
    return text.slice(0, text.lastIndexOf("\n"));
  }

  // --- The two forms ------------------------------------------------------------------

  const field = (id) => document.getElementById(id);
  for (const id of ["ips-file", "original-file", "patch-file", "target-file"]) {
    setUpPicker(field(id));
  }

  // The information line is one line, as a text field's value is: a line
  // break typed or pasted into its box is dropped. The box grows with the
  // line, so the whole line is in sight.
  const infoBox = field("info-text");
  const fitInfoBox = () => {
    if (/[\r\n]/.test(infoBox.value)) infoBox.value = infoBox.value.replace(/[\r\n]/g, "");
    infoBox.style.height = "auto";
    infoBox.style.height = infoBox.scrollHeight + infoBox.offsetHeight - infoBox.clientHeight + "px";
  };
  infoBox.addEventListener("input", fitInfoBox);
  window.addEventListener("resize", fitInfoBox);
  // Enter makes, as in a text field.
  infoBox.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    field("make-form").requestSubmit();
  });

  // What a target name that the maker accepts will do when the patch runs,
  // when that is not what its author may expect; null otherwise. The Patcher
  // prints the name up to its first '$'.
  function targetNameWarning(name) {
    if (name === "") return "With no name, the patch executable will find no file to patch.";
    const dollar = name.indexOf("$");
    if (dollar === -1) return null;
    const shown = name.slice(0, dollar);
    return "A $ ends the name as the patch executable shows it: it will show " +
           (shown === "" ? "no name" : "\u201C" + shown + "\u201D") + " for this file.";
  }
  const warnAboutTarget = () =>
      showProblem(field("target-name-warning"), targetNameWarning(field("target-name").value));
  field("target-name").addEventListener("input", warnAboutTarget);
  field("target-name").addEventListener("blur", warnAboutTarget);

  const make = new Panel("make", "maker");
  make.form.addEventListener("submit", (event) => {
    event.preventDefault();
    warnAboutTarget();
    const ips = field("ips-file").files[0];
    if (!ips) return make.missing(field("ips-file"), "an IPS file");
    const stub = field("stub").value;
    const outputName = field("output-name").value;
    // The three replies, as the maker reads them from standard input.
    const input = field("target-name").value + "\n" + field("info-text").value + "\n" +
                  outputName + "\n";
    const shows = field("make-preview");
    // The original is found by its name, which must not be the IPS file's.
    const original = field("original-file").files[0];
    const originalName =
        !original ? null : original.name === ips.name ? "./" + original.name : original.name;
    make.run({kind: "make", moduleName: "maker-" + stub, stub: embedded("stub-" + stub),
              ips, ipsName: ips.name, input, original, originalName,
              tooLarge: "The files are too large for a browser: a run here holds at most " +
                        "4 GiB, the IPS file, the original and the patch executable made of " +
                        "them together. Make the patch executable with korvanel on Linux, " +
                        "Windows or DOS."},
             outputName, async (reply) => {
               const text = await preview(reply.result);
               if (text === null) return;
               shows.textContent = text;
               for (const part of [shows, field("make-preview-label")]) part.hidden = false;
             });
  });

  const apply = new Panel("apply", "patcher");
  apply.form.addEventListener("submit", (event) => {
    event.preventDefault();
    const summary = field("apply-summary");
    const patch = field("patch-file").files[0];
    const target = field("target-file").files[0];
    if (!patch) return apply.missing(field("patch-file"), "a patch executable or an IPS file");
    if (!target) return apply.missing(field("target-file"), "the file to patch");
    apply.run({kind: "apply", moduleName: "patcher", patch, target,
               tooLarge: "The file to patch is too large for a browser: a run here holds at " +
                         "most 4 GiB, the file and its patch together. Run the patch " +
                         "executable on Windows, DOS or Linux, or apply the IPS file with an " +
                         "IPS patcher on your computer."},
              target.name, (reply) => {
      summary.textContent = target.name + ": " + formatSize(target.size) + " before, " +
                            formatSize(reply.result.size) + " after; " + reply.records +
                            (reply.records === 1 ? " record" : " records") + " applied.";
      summary.hidden = false;
      // The page's Patcher returns 2 for a plain IPS file (korvanel_applied_ips_file).
      if (reply.status === 2) {
        field("apply-unguarded").textContent =
            "An IPS file does not check which file it is applied to: compare these CRC32s " +
            "with the ones the patch's author gives. Before: " + formatCrc(reply.crcs[0]) +
            ", after: " + formatCrc(reply.crcs[1]) + ".";
        field("apply-unguarded").hidden = false;
      }
    });
  });
})();
