#!/bin/bash
# A Slurm job array that converts a tree of GIFs in 16 slices, one task per
# slice, with reelmill-slice.sh beside this file: the first task to start
# writes the list of the tree once for the array, and every task converts
# its share of that list (inputs i with i mod 16 = its index), so GIFs that
# arrive while the array runs change no task's share; the next array takes
# them. Outputs keep the tree's folders, so two GIFs of one name in
# different folders never collide. --skip-existing lets a resubmitted array
# finish what an earlier one left. The array's indices must run from 0 to
# the number of tasks less one.
#   sbatch examples/slurm-convert.sbatch
# Environment, as the tasks find it (sbatch passes on the submitter's);
# every path must be one that all nodes see:
#   REELMILL_GIFS     the tree of GIFs [/data/gifs]
#   REELMILL_OUT      where the AVIs go, outside the tree [/data/avi]
#   REELMILL_LOGS     the list and the reports: LOGS/list-JOBID/ and
#                     LOGS/report-JOBID/*.jsonl [logs]
#   REELMILL_CONVERT  the converter [reelmill-convert]
#   REELMILL_SLICE    the slice script [examples/reelmill-slice.sh]
# Relative paths are taken from the folder sbatch was run in, as is
# --output below (its folder must exist).
#SBATCH --job-name=reelmill
#SBATCH --array=0-15
#SBATCH --cpus-per-task=2
#SBATCH --mem=2G
#SBATCH --output=logs/reelmill-%A_%a.out

set -euo pipefail
# Two files at once share 1.5 GB, the rest of the 2 GB being the program's
# own; a file that needs more waits, and one that needs more than all of it
# is reported as failed.
exec "${REELMILL_SLICE:-examples/reelmill-slice.sh}" \
  "$SLURM_ARRAY_TASK_ID" "$SLURM_ARRAY_TASK_COUNT" "$SLURM_ARRAY_JOB_ID" \
  --quiet --jobs "$SLURM_CPUS_PER_TASK" --memory 1536M --skip-existing --to avi
