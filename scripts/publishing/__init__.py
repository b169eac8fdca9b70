"""The parts of scripts/publish.py: the chunker, the pack writer, the file
index, signing and the documents; publish.py reads the options and runs them."""
