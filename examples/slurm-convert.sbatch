#!/bin/bash
# A Slurm job array that converts a tree of GIFs in 16 slices, one task per
# slice. Every task walks the same tree in the same order (-r) and takes the
# inputs i with i mod 16 = its index; outputs keep the tree's folders, so two
# GIFs of one name in different folders never collide. --skip-existing lets a
# resubmitted array finish what an earlier one left. Keep the tree unchanged
# while the array runs, so that every task sees the same list.
#   sbatch examples/slurm-convert.sbatch
#SBATCH --job-name=reelmill
#SBATCH --array=0-15
#SBATCH --cpus-per-task=2
#SBATCH --mem=2G
#SBATCH --output=logs/reelmill-%A_%a.out

set -euo pipefail
# Two files at once share 1.5 GB, the rest of the 2 GB being the program's
# own; a file that needs more waits, and one that needs more than all of it
# is reported as failed.
reelmill-convert --quiet --jobs "$SLURM_CPUS_PER_TASK" --memory 1536M \
  -r /data/gifs/ --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
  --skip-existing --report "logs/report-$SLURM_ARRAY_TASK_ID.jsonl" \
  --to avi -o /data/avi/
