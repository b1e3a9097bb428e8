/*
 * Registers every option of the default conversion mode on a CLI11 app and binds each one to a
 * field of the ConvertOptions passed in, which the parser then fills in place. The --to help is
 * built at registration time from the output-kind table, so it lists whatever kinds that table
 * holds. The options are sorted into Output, Timing, Inputs and Batch help groups, and a footer
 * closes the help with the naming, replacement, signal and exit-status rules. Most values are
 * stored as raw strings and are only checked later, when MakePlan in convert_plan.cpp turns them
 * into a plan.
 */
#include "tools/convert_options.h"

#include <CLI/CLI.hpp>

#include "engine/output_kind.h"
#include "writers/avif/animated_avif_writer.h"

namespace reelmill {

// CLI11 writes into the fields of `options` through references, and the --fps callback captures
// `options` by reference. Both must therefore stay alive until parsing is over.
void AddConvertOptions(CLI::App& app, ConvertOptions& options) {
  // Holds the help-group name that every option of the first block passes to group().
  const std::string output = "Output";
  // The kinds as the output-kind table has them: one-file kinds with what
  // they write, then the sequences.
  std::string kinds, sequences, aliases;
  // A single pass builds three lists. `kinds` gets each one-file kind as "name (help), ", and the
  // trailing comma lets the --to text go straight on with "or an image sequence". `sequences` gets
  // the sequence names joined by commas. `aliases` gets the aliases joined by " and ". For
  // example, rows a (help A), b (help B) and a sequence s give kinds "a (A), b (B), " and
  // sequences "s".
  for (const OutputKindRow& row : OutputKinds()) {
    // The family decides which list a row joins; only Sequence rows go to `sequences`.
    if (row.family == OutputFamily::Sequence)
      sequences += (sequences.empty() ? "" : ", ") + std::string(row.name);
    else
      kinds += std::string(row.name) + " (" + std::string(row.help) + "), ";
    // A row of either family may add an alias, and an empty alias means the row has none.
    if (!row.alias.empty()) aliases += (aliases.empty() ? "" : " and ") + std::string(row.alias);
  }
  // default_str only sets the default the help shows and does not assign it. `options.to`
  // therefore stays empty when --to is absent, and MakePlan reads that as "take the kind from -o's
  // file name, else avi".
  app.add_option("--to", options.to,
                 kinds + "or an image sequence: " + sequences + " (any case; " + aliases +
                     " too); without it, what -o's file name ends in, else avi")
      ->default_str("avi")
      ->type_name("KIND")
      ->group(output);
  // default_val stores "." in `options.output`, the same value as the struct's initialiser. The
  // text is not checked here; PlaceOutputs decides whether it names a folder, a file, "-" or
  // /dev/null.
  app.add_option("-o,--output", options.output,
                 "Output folder (created when missing), or with one GIF and a video, webp, animated-gif or avif output "
                 "the output file; "
                 "- writes that file to standard output once it is complete (not to a terminal), as in "
                 "-o - --to webm a.gif | curl -T - URL")
      ->default_val(".")
      ->type_name("PATH")
      ->group(output);
  // CLI::Range rejects values outside 10 to 100 during parsing. MakePlan therefore sees either 0,
  // the struct's default meaning not given, or a value in that range, and it turns 0 into -1 in
  // job.quality.
  app.add_option(
         "--quality", options.quality,
         "JPEG quality, 10 to 100 (default: 100; jpg sequences: 80, as the window saves them); mp4, webm and "
         "avif: 100 is the default --crf, lower makes smaller files; webp: 100 is lossless (the default), lower "
         "is lossy at that quality; animated-gif: 100 keeps every pixel (with --size or --fps: quantised by "
         "libimagequant at its best), lower quantises at that quality with less dithering and leaves pixels "
         "that changed by less than (100 - Q) / 5 in each channel as they were; from a clip without it, quantised at "
         "its best, and pixels that changed by at most 1, or by the frame's own grain, left as they were")
      ->check(CLI::Range(10, 100))
      ->type_name("Q")
      ->group(output);
  // The size is kept as text. ParseFrameSize reads it later, takes "" or "-1" for a side as "keep
  // the aspect", and refuses a size where both sides are left to the aspect.
  app.add_option("--size", options.size,
                 "Frame size WxH, each side 1 to 5000 (default: the GIF's own; an animated GIF of a clip wider than 640: "
                 "640 wide); one side alone (320x, x240, 320x-1) keeps the aspect ratio, an even number for mp4")
      ->type_name("WxH")
      ->group(output);
  // The value is parsed by ParseFileSize, which uses decimal K/M/G and binary KiB/MiB/GiB.
  // MakePlan refuses it when SizeKnobOf finds nothing it can turn for the chosen kind.
  app.add_option(
         "--max-size", options.maxSize,
         "Each output file takes at most SIZE (8M, 25MB, 500K: K, M, G are powers of 1000, KiB, MiB, GiB of "
         "1024), at the best quality that fits: the crf of mp4, webm and avif, the quality of avi, swf, webp and "
         "animated-gif, "
         "found in a few encodes; a file that cannot fit at the lowest quality fails and leaves nothing. "
         "Example: --to mp4 --max-size 8M")
      ->type_name("SIZE")
      ->group(output);
  // ParseCrop reads this value and needs exactly two '+' signs after the size. Width and height
  // must be at least 1, while X and Y may be 0.
  app.add_option("--crop", options.crop,
                 "Take only this rectangle of the frames, before --size: WxH+X+Y, from the top left corner, as in "
                 "--crop 200x100+40+0; it must lie within them")
      ->type_name("WxH+X+Y")
      ->group(output);
  // The avif default in this help comes from AnimatedAvifWriter::kDefaultQuantizer, so the text
  // follows that constant. The range actually enforced comes from the codec's table row in
  // PlanEncoded.
  app.add_option(
         "--crf", options.crf,
         "mp4, webm and avif: constant quality as FFmpeg users know it (mp4 0 to 51, default 23, 0 lossless but "
         "played by few players; webm 0 to 63, default 32; av1 0 to 63, default 26; avif: AV1's quantizer, 1 "
         "to 63, default " +
             std::to_string(AnimatedAvifWriter::kDefaultQuantizer) + "); lower is better and larger")
      ->type_name("N")
      ->group(output);
  // PlanEncoded checks the name against its own list of presets. An absent --preset, stored as "",
  // is accepted there.
  app.add_option("--preset", options.preset,
                 "mp4, webm and avif: encoder speed, ultrafast ... veryslow; slower is smaller (default: veryfast for "
                 "h264, medium for vp9 and av1, slow for avif)")
      ->type_name("NAME")
      ->group(output);
  // CodecNamed and CodecRefusal check the name later. The first rejects unknown names, and the
  // second rejects codecs that the chosen kind does not take.
  app.add_option("--codec", options.codec,
                 "mp4: h264 (default) or av1; webm: vp9 (default) or av1. AV1 is smaller at the same closeness to "
                 "the GIF and plays in current browsers, but keeps no transparency")
      ->type_name("NAME")
      ->group(output);
  // ParseColour reads this value. When a colour is given, PlanPictures also sets job.flatten.
  app.add_option("--background", options.background,
                 "Lay every frame over this colour, so no output keeps transparency (webm, webp, avif, png, tiff, tga "
                 "and gif would), and transparent pixels show it where a kind has none: a name (white, black, gray, "
                 "red, green, blue, yellow, silver) or #rrggbb, as in --background '#102030'. Without it mp4 shows "
                 "white, and webm and avif keep alpha over white")
      ->type_name("COLOR")
      ->group(output);
  // PlanPictures accepts 0 to 65535. RefuseOptionsOfOtherKinds refuses the option for any kind
  // whose table row lacks kTakesLoop.
  app.add_option("--loop", options.loop,
                 "webp and animated-gif: play N times, 0 for ever, as in --loop 0 (default: as often as browsers play "
                 "the GIF); an avif cannot say how often it plays, and browsers loop it for ever")
      ->type_name("N")
      ->group(output);
  // The each() callback runs on the values the parser reads for --fps, so fpsGiven separates a
  // given rate from the "10" that default_val stores. PlanRate depends on this: kinds other than
  // the JPEG movies take a fixed rate only when fpsGiven is true.
  app.add_option("--fps", options.fps,
                 "Frames per second, 0.1 to 1000, whole, decimal or a fraction (--fps 29.97, --fps 30000/1001). avi "
                 "and swf play at it (default 10; swf: below 256, in 256ths such as 12.5); the others keep each GIF "
                 "frame's own duration unless it is given, then frame k shows the GIF at k/fps, a GIF frame between "
                 "two output frames dropped (animated-gif: at most 50; of a clip, 30 by default when the clip runs faster)")
      ->default_val("10")
      ->type_name("RATE")
      ->group("Timing")
      ->each([&options](const std::string&) { options.fpsGiven = true; });
  // IsMember restricts the value to real or window at parse time. MakePlan then refuses window for
  // kinds without kTakesWindowTiming, and also refuses it alongside any cut or --speed.
  app.add_option("--timing", options.timing,
                 "real: frame k shows what the GIF shows at k/fps, so the video lasts as long as the GIF plays; "
                 "window (avi and swf): the window's recording, one frame per distinct GIF frame and 100-ms step")
      ->check(CLI::IsMember({"real", "window"}))
      ->default_val("real")
      ->type_name("MODE")
      ->group("Timing");
  // --start, --end and --duration stay text until PlanCut parses them with ParsePlayTime. PlanCut
  // refuses --end and --duration given together, and refuses any of the three given with --frames.
  app.add_option("--start", options.start,
                 "Start at this time of the GIF's play (as browsers play it: delays of 0 and 1 hundredths last 100 "
                 "ms), in seconds or [hh:]mm:ss[.ms], as in --start 1.5 or --start 00:01:02.5; the frame on "
                 "screen then is the first, for the rest of its time")
      ->type_name("TIME")
      ->group("Timing");
  app.add_option("--end", options.end, "End at this time of the GIF's play, as in --end 4.25 (default: its end)")
      ->type_name("TIME")
      ->group("Timing");
  app.add_option("--duration", options.duration, "Take this long from --start instead of --end, as in --duration 2")
      ->type_name("TIME")
      ->group("Timing");
  // ParseFrames reads this value. A missing B, as in "10-", becomes lastFrame -1, meaning up to
  // the end.
  app.add_option("--frames", options.frames,
                 "Take GIF frames A to B (from 0), instead of a time: --frames 10-19, --frames 10- to the end")
      ->type_name("A-B")
      ->group("Timing");
  // PlanPictures reads this value with ParseFraction and accepts 0.1 to 10.
  app.add_option("--speed", options.speed,
                 "Play the GIF this much faster, 0.1 to 10: --speed 2 halves every frame's time, --speed 0.5 "
                 "doubles it")
      ->type_name("F")
      ->group("Timing");
  const std::string inputs = "Inputs";
  // type_name("") hides the type placeholder in the help. A lone "-" must be the only input and
  // comes with no --files-from list, as MakePlan enforces.
  app.add_option("INPUT", options.inputs,
                 "GIF files, animated or still WebP, PNG and APNG, AVIF, and clips (MP4, MOV, WebM, MKV in H.264, HEVC, "
                 "VP8, VP9 or AV1), each taken by its content; or folders of them, taken by name (.gif .webp .apng "
                 ".avif .mp4 .m4v .mov .webm .mkv; not .png, nor a file beside a GIF of the same name, which is "
                 "taken for its output); - alone reads one from standard input, named stdin, as in curl -s URL | "
                 "reelmill-convert -o clip.mp4 -")
      ->type_name("")
      ->group(inputs);
  app.add_flag("-r,--recursive", options.recursive,
               "Take the animations of sub-folders too, keeping their folders under the output folder (the output "
               "folder itself is never walked)")
      ->group(inputs);
  // filesFrom is a vector, so the option can be repeated. Any list also makes ShareTheCores plan
  // for an open-ended number of files.
  app.add_option("--files-from", options.filesFrom, "Read more inputs from FILE, one per line (- : standard input)")
      ->type_name("FILE")
      ->group(inputs);
  app.add_flag("-0,--null", options.nullSeparated,
               "The --files-from lists end each name with a NUL byte, as find -print0 writes them (without it a "
               "NUL in a list is refused)")
      ->group(inputs);
  const std::string batch = "Batch";
  // MakePlan refuses a value below 0 or above 256. ShareTheCores turns 0 into the number of cores.
  app.add_option("-j,--jobs", options.jobs, "Files converted at once, 1 to 256 (default 0: one per core)")
      ->type_name("N")
      ->group(batch);
  // ParseMemorySize reads the value with K/M/G/T as powers of 1024, and MakePlan refuses anything
  // below 64 MiB.
  app.add_option("--memory", options.memory,
                 "Memory the files under way may take together, as 1536M or 4G (default: 2G, or three quarters of "
                 "the memory the process's control group or the machine has when that is less). A file waits, or "
                 "runs on fewer threads, until its share is free; one that needs more than all of it is refused")
      ->type_name("SIZE")
      ->group(batch);
  app.add_flag("--skip-existing", options.skipExisting,
               "Leave inputs whose output is complete: it exists and is at least as new as the input (the "
               "options it was made with are not compared); an interrupted batch resumes this way")
      ->group(batch);
  // Giving this flag together with -y is a usage error in MakePlan.
  app.add_flag("-n,--no-clobber", options.noClobber,
               "Keep every output that exists, whatever its age: its input is skipped (a sequence when any frame "
               "file it would write exists), as in -n -o out/ clips/")
      ->group(batch);
  // MakePlan sets plan.replaceGifs only when this flag is given and no --files-from list is, which
  // matches the "never" in the help.
  app.add_flag("-y,--overwrite", options.overwrite,
               "Replace existing outputs (the default), each only by a complete new file (an older, longer "
               "sequence's last frames go too); and a GIF where an output goes, unless it is a file named as an "
               "input (with --files-from lists, never)")
      ->group(batch);
  app.add_flag("--dry-run", options.dryRun,
               "Print each input and its output, or why it would be skipped or refused, on standard output, and "
               "touch nothing: no folder is made, no file written, --report is not written. Exit status as the run "
               "would give it, as in --dry-run -r -o out/ clips/")
      ->group(batch);
  app.add_flag("--strict", options.strict,
               "A GIF that ends early or holds bad data is a failure (exit status 1) and nothing of it is "
               "written; without it its frames before the damage are converted with a warning")
      ->group(batch);
  app.add_option("--report", options.report,
                 "Write one JSON object per input and line to FILE: input, output, outcome (converted, failed, "
                 "skipped, not done), code (the reason's stable name: not-found, not-gif, truncated, bad-data, "
                 "no-space...), reason, damaged (only the frames before damage converted), frames, seconds. A name "
                 "that is not UTF-8 shows each byte it cannot "
                 "spell as U+FFFD, and input_bytes or output_bytes then hold its exact bytes in base64. FILE is "
                 "never one of the inputs, lists or outputs")
      ->type_name("FILE")
      ->group(batch);
  // ParseShard reads the value and needs 0 <= K < N with N at least 1. For example, "3/4" is
  // accepted and "4/4" is refused.
  app.add_option("--shard", options.shard,
                 "Take only inputs i with i mod N = K of the list, for job arrays; names that collide are judged "
                 "over the whole list, the same way in every shard")
      ->type_name("K/N")
      ->group(batch);
  // This is the only option in the Batch group that is registered without a type name or a later
  // check.
  app.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary")->group(batch);
  // The footer is printed after the option groups in the help.
  app.footer(
      "Outputs: NAME.avi, .swf, .mp4, .webm, .webp, .gif (animated-gif) or .avif in the output folder (a GIF "
      "named clip.gif gives clip.avi, anim gives anim.avi); image sequences as "
      "OUT/varnle_reelmill/png/clip.gif00000.png and on.\n"
      "An existing output is only ever replaced by a complete new file, and never when it is an input.\n"
      "SIGINT, SIGTERM or SIGHUP (a closed terminal) stops the batch: files under way are abandoned, nothing "
      "half-written is left and their older outputs stay as they were (a sequence whole); a second signal stops "
      "at once. "
      "Run under nohup to keep going after the terminal closes.\n"
      "Exit status: 0 all converted or skipped, 1 any failed, the report could not be written or standard output "
      "was closed, 2 usage error, 129, 130 or 143 interrupted. Errors go to standard error only.\n"
      "Example: find clips -name '*.gif' -print0 | reelmill-convert -0 --files-from - --skip-existing "
      "--report log.jsonl -o out/");
}

}  // namespace reelmill
