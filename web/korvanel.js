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

// What each text that a run of the maker or the Patcher ends with on failure
// means, in plain words, and what to do about it. `ending` matches the end of
// the console text as the page shows it (CR LF as "\n", no NULs); a quoted
// name may be anything. The console keeps the programs' own words; the page
// shows the sentence beside it.
var korvanelFailures = [
  // The maker's texts.
  {ending: /Usage: korvanel <ipsfile\.ips>\n {7}korvanel <ipsfile\.ips> <originalfile>\n\n$/,
   sentence: "The maker was not given exactly one IPS file: choose one and make again."},
  {ending: /Error loading program\.\n\n$/,
   sentence: "The maker could not read the Patcher it puts in front of the patch: " +
             "reload the page and make again."},
  {ending: /Can't find "[^]*"\.\n\n$/,
   sentence: "The IPS file could not be read: choose it again."},
  {ending: /Invalid IPS patch file\.\n\n$/,
   sentence: "This is not an IPS patch: an IPS file begins with PATCH and ends with EOF, " +
             "with nothing behind it. Choose the patch's .ips file."},
  {ending: /Error: Filename is invalid\.\n\n$/,
   sentence: "The file to patch must be a DOS file name: at most 12 characters, such as TOOL.EXE."},
  {ending: /Error: IPS Info holds a character DOS can't show\.\n\n$/,
   sentence: "The information line holds a character that DOS and the Windows console " +
             "cannot show (such as \u20ac or curly quotes): write it with other characters."},
  {ending: /Can't open "[^]*"\.\n\n$/,
   sentence: "The patch executable needs a name of its own: not empty, with no folder in it, " +
             "and not the IPS file's name nor the file to patch's in any spelling that DOS or " +
             "Windows reads as it (tool.exe or TOOL.EXE. for TOOL.EXE). Choose another name, " +
             "such as NEWTOOL.EXE."},
  {ending: /Can't write "[^]*"\.\n\n$/,
   sentence: "The patch executable could not be written whole, most likely for lack of " +
             "memory: close other tabs or windows and make again."},
  // The Patcher's texts.
  {ending: /\nError: Program could not be loaded\.\n$/,
   sentence: "The patch executable could not be read: choose it again."},
  {ending: /\nError: Seek error\.\n$/,
   sentence: "The Patcher could not reach a place in the patch executable or in the file to " +
             "patch: the patch executable is damaged. Get it again from its author. No file " +
             "was changed: the patched copy is offered only after a success."},
  {ending: /\nError: It appears that this is not a vaild IPS patch\.\n$/,
   sentence: "This is not a patch executable, or it is damaged or cut short: choose the " +
             "patch executable as its author gave it. No file was changed."},
  {ending: /\nError: Write error\.\n$/,
   sentence: "The patched file could not be written whole, most likely for lack of memory: " +
             "close other tabs or windows and apply again. No file was changed."},
  {ending: /\nError: Cannot find the file "[^]*"\.$/,
   sentence: "The Patcher could not open the file to patch: choose it again and apply again."},
  // The programs' Patcher alone prints it: the page's is given no arguments.
  {ending: /\nError: Too many arguments\.\n$/,
   sentence: "The Patcher was given more than one file to patch: give it one."},
];

// The sentence for the console text `text` of a failed run; null for a text
// that no failure ends with.
function korvanelExplain(text) {
  const failure = korvanelFailures.find((entry) => entry.ending.test(text));
  return failure ? failure.sentence : null;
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
  // of records it wrote), or `failure` when the run could not take place.
  // A "check" asks the Patcher whether its file is a patch executable: the
  // status is 1 when it is.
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

      function reserve(size) {
        // The module's addresses and sizes are 32 bits wide.
        if (size > 0xFFFFFFFF) throw new Error("A file of " + size + " bytes is too large.");
        const at = program.korvanel_reserve(size) >>> 0;
        if (at === 0) throw new Error("There is not enough memory for a file of " + size + " bytes.");
        return at;
      }
      function placeBytes(bytes) {
        const at = reserve(bytes.length);
        new Uint8Array(memory.buffer, at, bytes.length).set(bytes);
        return at;
      }
      // A stream rather than FileReaderSync: each synchronous read costs the
      // worker milliseconds of waiting whatever its length, and a stream's
      // chunks are small. A file that delivers other than its size (it
      // changed after it was picked) is refused, and never written past its
      // reservation.
      async function placeFile(file) {
        const at = reserve(file.size);
        const changed = () => new Error(file.name + " changed while it was read.");
        const reader = file.stream().getReader();
        let done = 0;
        for (;;) {
          const part = await reader.read();
          if (part.done) break;
          if (part.value.length > file.size - done) throw changed();
          new Uint8Array(memory.buffer, at + done, part.value.length).set(part.value);
          done += part.value.length;
        }
        if (done !== file.size) throw changed();
        return at;
      }

      let status;
      let records;
      if (job.kind === "make") {
        const encoder = new TextEncoder();
        const stub = placeBytes(job.stub);
        const name = placeBytes(encoder.encode(job.ipsName + "\0"));
        const ips = await placeFile(job.ips);
        const input = encoder.encode(job.input);
        const inputAt = placeBytes(input);
        status = program.korvanel_make(stub, job.stub.length, name, ips, job.ips.size, inputAt,
                                       input.length);
      } else if (job.kind === "check") {
        status = program.korvanel_is_patch_executable(await placeFile(job.file), job.file.size);
      } else {
        // The target last, so that a record past its end grows it in place.
        const patch = await placeFile(job.patch);
        const target = await placeFile(job.target);
        status = program.korvanel_apply(patch, job.patch.size, target, job.target.size);
        records = program.korvanel_records_applied() >>> 0;
      }

      const resultAt = program.korvanel_result_data() >>> 0;
      const resultSize = program.korvanel_result_size() >>> 0;
      const result = resultAt === 0 ? null
          : new Blob([new Uint8Array(memory.buffer, resultAt, resultSize)],
                     {type: "application/octet-stream"});
      let consoleSize = 0;
      for (const part of consolePieces) consoleSize += part.length;
      const consoleBytes = new Uint8Array(consoleSize);
      let at = 0;
      for (const part of consolePieces) {
        consoleBytes.set(part, at);
        at += part.length;
      }
      return {console: consoleBytes, status, result, records, memoryBytes: memory.buffer.byteLength};
    }

    self.onmessage = async (event) => {
      let reply;
      try {
        reply = await run(event.data);
      } catch (error) {
        reply = {failure: String(error && error.message ? error.message : error)};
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

  // The console text as the console would show it: the NUL bytes, which a
  // console prints as nothing, left out, and CR LF as one line break.
  function consoleText(bytes) {
    const kept = bytes.filter((byte) => byte !== 0);
    return new TextDecoder("utf-8").decode(kept).replace(/\r\n/g, "\n");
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

  // Shows `text` in the failure box `box`, or hides the box for null.
  function showProblem(box, text) {
    box.textContent = text || "";
    box.hidden = !text;
  }

  // A file picker that also takes a file dropped on its zone, and shows the
  // picked file's name and size. A new file clears what was said about a
  // missing one.
  function setUpPicker(input) {
    const zone = input.closest(".drop");
    const size = document.getElementById(input.id + "-size");
    const show = () => {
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
      input.files = event.dataTransfer.files;
      input.dispatchEvent(new Event("change", {bubbles: true}));
    });
    show();
  }

  // Whether the Patcher finds its trailer and IPS header in `file`, as its
  // run would (behind a signing tool's certificate table too), asked in a
  // worker of its own; false when the check cannot run.
  async function isPatchExecutable(file) {
    const module = await compiled("patcher").catch(() => null);
    if (module === null) return false;
    const worker = takeWorker();
    return new Promise((resolve) => {
      const end = (answer) => {
        worker.terminate();
        if (spareWorker === null) startSpareWorker();
        resolve(answer);
      };
      worker.onmessage = (event) => end(event.data.status === 1);
      worker.onerror = (event) => {
        event.preventDefault();
        end(false);
      };
      worker.postMessage({kind: "check", module, file});
    });
  }

  // The id of the file field that `file` belongs to, told by its content: an
  // IPS file by its "PATCH" header; a patch executable as the Patcher tells
  // one; anything else is a file to patch.
  async function fieldFor(file) {
    const head = new Uint8Array(await file.slice(0, 5).arrayBuffer());
    if (head.length === 5 && String.fromCharCode(...head) === "PATCH") return "ips-file";
    return await isPatchExecutable(file) ? "patch-file" : "target-file";
  }

  // Files dropped anywhere on a panel, outside a picker's own zone: each goes
  // to the field its content says, on whichever panel that is.
  async function placeDropped(files) {
    for (const file of files) {
      const input = document.getElementById(await fieldFor(file));
      const one = new DataTransfer();
      one.items.add(file);
      input.files = one.files;
      input.dispatchEvent(new Event("change", {bubbles: true}));
    }
  }
  for (const panel of document.querySelectorAll("main > section")) {
    panel.addEventListener("dragover", (event) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    });
    panel.addEventListener("drop", (event) => {
      event.preventDefault();
      placeDropped(Array.from(event.dataTransfer.files));
    });
  }
  // A file dropped beside the panels would make the browser leave the page
  // for it.
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => event.preventDefault());

  // One panel of the page: its form, console, status line and the download
  // that a successful run leaves behind it.
  function Panel(name) {
    this.name = name;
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
  // the worker's reply. A failed run gets the sentence for its console text.
  // A run that takes longer than a moment shows its progress.
  Panel.prototype.run = function (job, resultName, succeeded) {
    this.clear();
    this.button.disabled = true;
    const worker = takeWorker();
    const slow = setTimeout(() => { this.busy.hidden = false; }, 150);
    const end = (reply) => {
      clearTimeout(slow);
      worker.terminate();
      if (spareWorker === null) startSpareWorker();
      this.busy.hidden = true;
      this.button.disabled = false;
      if (reply.failure !== undefined) {
        showProblem(this.problem, reply.failure);
      } else {
        const text = consoleText(reply.console);
        this.showConsole(text);
        this.console.setAttribute("data-memory-bytes", String(reply.memoryBytes));
        if (reply.result) {
          this.offer(reply.result, resultName);
          succeeded(reply);
        } else {
          showProblem(this.problem, korvanelExplain(text) ||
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

  // --- The two forms ------------------------------------------------------------------

  const field = (id) => document.getElementById(id);
  for (const id of ["ips-file", "patch-file", "target-file"]) setUpPicker(field(id));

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

  const make = new Panel("make");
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
    make.run({kind: "make", moduleName: "maker-" + stub, stub: embedded("stub-" + stub),
              ips, ipsName: ips.name, input}, outputName, () => {});
  });

  const apply = new Panel("apply");
  apply.form.addEventListener("submit", (event) => {
    event.preventDefault();
    const summary = field("apply-summary");
    summary.hidden = true;
    const patch = field("patch-file").files[0];
    const target = field("target-file").files[0];
    if (!patch) return apply.missing(field("patch-file"), "a patch executable");
    if (!target) return apply.missing(field("target-file"), "the file to patch");
    apply.run({kind: "apply", moduleName: "patcher", patch, target}, target.name, (reply) => {
      summary.textContent = target.name + ": " + formatSize(target.size) + " before, " +
                            formatSize(reply.result.size) + " after; " + reply.records +
                            (reply.records === 1 ? " record" : " records") + " applied.";
      summary.hidden = false;
    });
  });
})();
