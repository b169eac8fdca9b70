# Reports what PowerShell's own parser and evaluator make of the launcher's
# texts; the tests that call it hold the expectations.
#
#   pwsh -NoProfile -NonInteractive -File check.ps1 IN.json OUT.json
#
# IN:  { "scripts": [script file, ...], "commands": [command text, ...],
#        "literals": [literal text, ...] }
# OUT: for each script: its parse errors and the file its Get-Content reads;
#      for each command: its parse errors, the values it assigns to members,
#      and what the stand-ins were told when it ran as text;
#      for each literal: its parse errors and the value it evaluates to.
param([string]$In, [string]$Out)
$ErrorActionPreference = 'Stop'
. (Join-Path $PSScriptRoot 'standins.ps1')
$Language = [System.Management.Automation.Language.Parser]

function Get-Messages($ParseErrors) { , @($ParseErrors | ForEach-Object { $_.Message }) }

# The value of a single-quoted constant, or a text saying what stands there.
function Get-SingleQuoted($Ast) {
    if ($Ast -is [System.Management.Automation.Language.CommandExpressionAst]) { $Ast = $Ast.Expression }
    if ($Ast -is [System.Management.Automation.Language.StringConstantExpressionAst] -and
        $Ast.StringConstantType -eq 'SingleQuoted') { return $Ast.Value }
    "<not a single-quoted literal: $Ast>"
}

function Test-Script([string]$File) {
    $tokens = $errors = $null
    $ast = $Language::ParseFile($File, [ref]$tokens, [ref]$errors)
    $read = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] -and
                           $n.GetCommandName() -eq 'Get-Content' }, $true) | ForEach-Object {
        $elements = $_.CommandElements
        for ($i = 1; $i -lt $elements.Count - 1; $i++) {
            if ($elements[$i].ParameterName -eq 'LiteralPath') { Get-SingleQuoted $elements[$i + 1] }
        }
    }
    @{ errors = Get-Messages $errors; reads = @($read) }
}

function Invoke-AsText([string]$Text) {
    $ErrorActionPreference = 'Continue'  # as in a plain "powershell -Command"
    $global:StandIn.events.Clear()
    $failures = [System.Collections.Generic.List[string]]::new()
    try {
        . ([scriptblock]::Create($Text)) 2>&1 |
            Where-Object { $_ -is [System.Management.Automation.ErrorRecord] } |
            ForEach-Object { $failures.Add([string]$_) }
    } catch {
        $failures.Add([string]$_)
    }
    $told = $global:StandIn.events | ForEach-Object { $e = $_.Clone(); $e.Remove('t'); $e }
    @{ told = @($told); errors = @($failures) }
}

function Test-Command([string]$Text) {
    $tokens = $errors = $null
    $ast = $Language::ParseInput($Text, [ref]$tokens, [ref]$errors)
    $assigned = [ordered]@{}
    $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.AssignmentStatementAst] -and
                   $n.Left -is [System.Management.Automation.Language.MemberExpressionAst] }, $true) | ForEach-Object {
        $assigned[$_.Left.Member.Value] = Get-SingleQuoted $_.Right
    }
    @{ errors = Get-Messages $errors; assigned = $assigned; run = Invoke-AsText $Text }
}

function Test-Literal([string]$Text) {
    $tokens = $errors = $null
    [void]$Language::ParseInput($Text, [ref]$tokens, [ref]$errors)
    $value = try { [scriptblock]::Create($Text).InvokeReturnAsIs() } catch { "<failed: $_>" }
    @{ errors = Get-Messages $errors; value = $value }
}

$cases = Get-Content -LiteralPath $In -Raw -Encoding utf8 | ConvertFrom-Json
$report = @{
    scripts  = @($cases.scripts | ForEach-Object { Test-Script $_ })
    commands = @($cases.commands | ForEach-Object { Test-Command $_ })
    literals = @($cases.literals | ForEach-Object { Test-Literal $_ })
}
[System.IO.File]::WriteAllText($Out, (ConvertTo-Json -InputObject $report -Depth 8))
