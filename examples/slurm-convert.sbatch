#!/bin/bash
# A Slurm job array that converts a list of GIFs in 16 slices, one task per
# slice. Each task takes the inputs i of gifs.txt with i mod 16 = its index;
# --skip-existing lets a resubmitted array finish what an earlier one left.
#   find /data/gifs -name '*.gif' > gifs.txt
#   sbatch examples/slurm-convert.sbatch
#SBATCH --job-name=reelmill
#SBATCH --array=0-15
#SBATCH --cpus-per-task=2
#SBATCH --mem=2G
#SBATCH --output=logs/reelmill-%A_%a.out

set -euo pipefail
reelmill-convert --quiet --jobs "$SLURM_CPUS_PER_TASK" \
  --files-from gifs.txt --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
  --skip-existing --report "logs/report-$SLURM_ARRAY_TASK_ID.jsonl" \
  --to avi -o /data/avi/
