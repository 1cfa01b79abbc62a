"""Tables and target lines as the benchmark scripts print them (Markdown)."""


def print_table(title, header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    print(f"\n{title}")
    line = "| " + " | ".join(str(h).ljust(w) for h, w in zip(header, widths)) + " |"
    print(line)
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")


def verdict(met):
    """How a target's outcome prints: met None is a figure reported with no limit."""
    return "reported" if met is None else "yes" if met else "NO"


def print_targets(targets):
    """targets: (target, measured, met) triples."""
    if targets:
        print_table("targets", ["target", "measured", "met"],
                    [[name, value, verdict(ok)] for name, value, ok in targets])
